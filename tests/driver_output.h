// What a program's driver prints, captured, for the tests of the three drivers (message_line,
// single_column, sweep): the fake tick source steps 1000 ticks a reading, and the sink is switched
// on beforehand, so that a silent warm-up has to switch it off.
#ifndef STRBENCH_DRIVER_OUTPUT_H
#define STRBENCH_DRIVER_OUTPUT_H

#include "dummy_puts.h"
#include "fake_ticks.h"
#include "report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

struct printed {
    std::string out;
    std::string err;
};

template <typename Driver> printed run_driver(Driver driver) {
    fake_ticks_set(0, 1000);
    dummy_puts_set_mode(1);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    driver();
    std::fflush(stdout);
    std::fflush(stderr);
    printed p;
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    dummy_puts_set_mode(0);
    return p;
}

// A run of several passes on standard error: the title and the count line once, then each batch's
// start and end lines in every pass, as one pass prints them.
inline void expect_batches_in_every_pass(const printed& one, const printed& several, int passes,
                                         unsigned verbose, unsigned count) {
    testing::internal::CaptureStderr();
    report_title();
    if (verbose != 0)
        report_count_line(count);
    std::fflush(stderr);
    const std::string head = testing::internal::GetCapturedStderr();
    ASSERT_EQ(head, one.err.substr(0, head.size())) << verbose;
    const std::string batches = one.err.substr(head.size());
    std::string expected = head;
    for (int pass = 0; pass < passes; ++pass)
        expected += batches;
    EXPECT_EQ(expected, several.err) << verbose;
}

#endif
