#ifndef STRBENCH_RUNNER_H
#define STRBENCH_RUNNER_H

#include "dummy_puts.h"
#include "perfcnt.h"

#include <cstdint>
#include <cstdio>

// The two halves of a timed batch around the caller's loop. Only the loop lies between the two
// counter readings: the start line, the sink switch, the frequency lookup and the end line are
// outside.

// Bit 0 of options (verbose): start line and the sink switched on. Returns the first reading.
inline std::uint64_t runner_start(unsigned options, const char* label) {
    if ((options & 1u) != 0) {
        std::fprintf(stderr, "\t%s:start\n", label);
        dummy_puts_set_mode(1);
    }
    return PerfCnt_getTick();
}

// Takes the second reading and returns the average seconds per call; verbose: the end line.
inline double runner_finish(std::uint64_t t0, unsigned count, unsigned options, const char* label) {
    const std::uint64_t t1 = PerfCnt_getTick();
    const std::uint64_t f = PerfCnt_tickPerSec();
    const double elapsed = static_cast<double>(t1 - t0);
    const double denominator = static_cast<double>(static_cast<std::uint64_t>(count) * f);
    const double average = elapsed / denominator;
    if ((options & 1u) != 0)
        std::fprintf(stderr, "\t%s:end (%f)\n", label, average * 1000000.0);
    return average;
}

#endif
