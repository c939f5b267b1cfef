/*
 * Runs the timing function test and the driver message_line_test_all against the fake clock and
 * the recording sink, and checks calls, clock readings, averages and printed text. The technique
 * functions build no line; they note their calls in file-scope variables, which reset or
 * run_tallied clears between runs. The cached frequency is shared by the tests, so expected
 * averages are worked out from PerfCnt_tickPerSec instead of a fixed number.
 */
#include "test1.h"

#include "driver_output.h"
#include "dummy_puts.h"
#include "fake_ticks.h"
#include "perfcnt.h"
#include "recording_sink.h"
#include "report.h"
#include "tool_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

int s_calls;
std::string s_last_file;
unsigned s_last_line;
// Clock readings taken by the time of the latest call; reset does not clear it.
int s_readings_in_loop;

void counting_technique(const char* message, const char* file, unsigned line) {
    ++s_calls;
    s_last_file = file;
    s_last_line = line;
    s_readings_in_loop = fake_ticks_readings();
    (void)message;
}

void reset() {
    s_calls = 0;
    s_last_file.clear();
    s_last_line = 0;
}

// Kept first: the frequency cache lives for the whole process.
TEST(PerfCnt, FrequencyIsQueriedOnceAfterTheBatchAndZeroIsNeverCached) {
    // Fatal on purpose: with a filled cache the query counts below would mean nothing.
    ASSERT_EQ(0, fake_ticks_frequency_queries()) << "the cache was filled before this test";
    // The first, uncached query comes after the second reading, outside the timed interval.
    fake_ticks_set_frequency(0);
    fake_ticks_set(0, 1);
    test(counting_technique, 0, 2, 0, "x");
    // One reading means the calls ran after the start reading and before the end reading.
    EXPECT_EQ(1, s_readings_in_loop);
    EXPECT_EQ(2, fake_ticks_readings_at_last_query());
    EXPECT_EQ(1, fake_ticks_frequency_queries());
    // A frequency of 0 is asked for again; the first other value stays.
    EXPECT_EQ(0u, PerfCnt_tickPerSec());
    EXPECT_EQ(2, fake_ticks_frequency_queries());
    fake_ticks_set_frequency(1000);
    // This third query is the first to return a value other than 0, so 1000 is cached.
    EXPECT_EQ(1000u, PerfCnt_tickPerSec());
    fake_ticks_set_frequency(5);
    // The 5 set above is not seen, because the cached value is returned without a query.
    EXPECT_EQ(1000u, PerfCnt_tickPerSec());
    test(counting_technique, 0, 1, 0, "x");
    test(counting_technique, 1, 1, 0, "x");
    // Still the three queries from before: one in the first batch, and two direct ones that
    // returned 0 and 1000. The last two batches added none.
    EXPECT_EQ(3, fake_ticks_frequency_queries());
}

TEST(Runner, AverageIsElapsedTicksOverCountTimesFrequency) {
    PerfCnt_tickPerSec();
    // This is 1000 when the test above has run in the same process, and the fake clock's initial
    // 1000000000 when this test runs alone.
    const double f = static_cast<double>(PerfCnt_tickPerSec());
    const struct {
        unsigned count;
        std::uint64_t start;
        std::uint64_t step;
    } cases[] = {
        {1, 100, 500},
        {4, 7, 1000},
        // The counter wraps between the two readings: the difference is taken modulo 2^64.
        {2, ~std::uint64_t(0) - 99, 300},
    };
    for (const auto& c : cases) {
        reset();
        fake_ticks_set(c.start, c.step);
        const double average = test(counting_technique, 1, c.count, 0, "x");
        EXPECT_EQ(2, fake_ticks_readings());
        // Two readings lie exactly one step apart. At 1000 ticks per second, 4 calls and a step of
        // 1000 give 1000 / (4 * 1000) = 0.25 seconds. In the last case the clock starts at 2^64 -
        // 100 and ends at 200, which still makes 300 ticks.
        EXPECT_DOUBLE_EQ(static_cast<double>(c.step) / (c.count * f), average) << c.count;
        EXPECT_EQ(static_cast<int>(c.count), s_calls);
    }
}

TEST(Runner, InputSetSelectorChoosesTheFixedInputs) {
    reset();
    test(counting_technique, 0, 3, 0, "x");
    EXPECT_EQ(3, s_calls);
    EXPECT_EQ("a.c", s_last_file);
    EXPECT_EQ(1u, s_last_line);
    reset();
    test(counting_technique, 1, 2, 0, "x");
    EXPECT_EQ(2, s_calls);
    EXPECT_EQ("abcdefghijklmnopqrstuvwxyz0123456789.tmp", s_last_file);
    EXPECT_EQ(1234567890u, s_last_line);
    // Selectors on both sides of the valid 0 and 1.
    for (int selector : {2, -1, 100}) {
        reset();
        fake_ticks_set(0, 250);
        const double average = test(counting_technique, selector, 5, 0, "x");
        EXPECT_EQ(0, s_calls) << selector;
        // The empty batch is still timed and divided by the count asked for: 250 ticks over 5
        // calls, though none was made.
        EXPECT_DOUBLE_EQ(250.0 / (5.0 * static_cast<double>(PerfCnt_tickPerSec())), average);
    }
}

TEST(Runner, VerboseWritesStartAndEndLinesAndSwitchesTheSinkOn) {
    dummy_puts_set_mode(0);
    // In 2 the verbose bit, bit 0, is clear, so it must be as quiet as 0.
    for (unsigned options : {0u, 2u}) {
        testing::internal::CaptureStderr();
        test(counting_technique, 0, 3, options, "sprintf              ");
        std::fflush(stderr);
        EXPECT_EQ("", testing::internal::GetCapturedStderr()) << options;
        EXPECT_EQ(0, recording_sink_mode()) << options;
    }
    const std::uint64_t f = PerfCnt_tickPerSec();
    // Half a second of ticks for a single call, which the end line shows in microseconds as
    // 500000.000000.
    fake_ticks_set(0, f / 2);
    reset();
    testing::internal::CaptureStderr();
    test(counting_technique, 0, 1, 3, "sprintf              ");
    std::fflush(stderr);
    EXPECT_EQ("\tsprintf              :start\n\tsprintf              :end (500000.000000)\n",
              testing::internal::GetCapturedStderr());
    // The sink stays on after a verbose batch, so later code that needs silence has to switch it
    // off itself.
    EXPECT_EQ(1, recording_sink_mode());
    EXPECT_EQ(1, s_calls);
}

TEST(MessageLine, LabelsArePrintedPaddedToTheLabelColumn) {
    // One label much shorter than the column and one of 21 characters that fills it.
    const message_row rows[] = {{"x", counting_technique}, {"abcdefghijklmnopqrstu", counting_technique}};
    fake_ticks_set(0, 1);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    message_line_test_all(rows, 2, report_note, 1, 1);
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // The verbose run left the sink on; this keeps it from affecting later tests.
    dummy_puts_set_mode(0);
    EXPECT_NE(std::string::npos, err.find("\tx                    :start\n"));
    EXPECT_NE(std::string::npos, err.find("\tabcdefghijklmnopqrstu:end ("));
    // The report puts one more space behind the padded label, so even the full-width label is
    // followed by a space before the comma.
    EXPECT_NE(std::string::npos, out.find("\n,x                     ,"));
    EXPECT_NE(std::string::npos, out.find("\n,abcdefghijklmnopqrstu ,"));
}

// Calls of three rows by input set: all of them, and those before the first counter reading.
struct tally {
    int calls[3][2];
    int before_first_reading[3][2];
    int loud_before_first_reading; // with the sink switched on
};
tally s_tally;

// The technique signature has no room for a row number, so the template makes a separate function
// for each row.
template <int Row> void tallied_technique(const char* message, const char* file, unsigned line) {
    // The file name tells the input sets apart, as "a.c" belongs to set 0 alone.
    const int set = std::string(file) == "a.c" ? 0 : 1;
    ++s_tally.calls[Row][set];
    // A timed batch reads the clock before its first call, so a call that finds no readings
    // belongs to the warm-up. This relies on run_driver setting the reading count to 0 first.
    if (fake_ticks_readings() == 0) {
        ++s_tally.before_first_reading[Row][set];
        if (recording_sink_mode() != 0)
            ++s_tally.loud_before_first_reading;
    }
    (void)message;
    (void)line;
}

const message_row s_tallied_rows[] = {
    {"first", tallied_technique<0>}, {"second", tallied_technique<1>}, {"third", tallied_technique<2>}};

// The driver over the three rows (run_driver).
printed run_tallied(unsigned count, unsigned verbose, const tool_options& tool) {
    // Cleared for each run, so the tally describes the latest run only.
    s_tally = tally();
    return run_driver([&] { message_line_test_all(s_tallied_rows, 3, report_note, count, verbose, tool); });
}

TEST(MessageLine, WarmUpCallsEveryRowOnBothSetsOnceBeforeTheFirstReadingAndPrintsNothing) {
    const struct {
        unsigned verbose;
        unsigned warmup;
        unsigned passes;
    } cases[] = {{0, 0, 1}, {0, 1, 1}, {0, 7, 1}, {1, 7, 1}, {0, 3, 2}, {1, 3, 2}};
    for (const auto& c : cases) {
        tool_options tool;
        tool.passes = c.passes;
        // The reference run has the same passes and verbosity; only the warm-up is changed for the
        // second run.
        const printed plain = run_tallied(2, c.verbose, tool);
        tool.warmup = c.warmup;
        const printed warmed = run_tallied(2, c.verbose, tool);
        const int passes = static_cast<int>(c.passes);
        const int warmup = static_cast<int>(c.warmup);
        // Passes times 2 sets times 3 rows times 2 readings a batch: two passes take 24 readings,
        // whatever the warm-up.
        EXPECT_EQ(passes * 2 * 3 * 2, fake_ticks_readings())
            << c.verbose << ' ' << c.warmup << ' ' << c.passes;
        for (int row = 0; row < 3; ++row) {
            for (int set = 0; set < 2; ++set) {
                EXPECT_EQ(warmup, s_tally.before_first_reading[row][set])
                    << c.verbose << ' ' << c.warmup << ' ' << c.passes << ' ' << row << ' ' << set;
                // The count is 2, so a warm-up of 3 and two passes make 3 + 2 * 2 = 7 calls for
                // each row and set.
                EXPECT_EQ(warmup + passes * 2, s_tally.calls[row][set])
                    << c.verbose << ' ' << c.warmup << ' ' << c.passes << ' ' << row << ' ' << set;
            }
        }
        EXPECT_EQ(0, s_tally.loud_before_first_reading) << c.verbose << ' ' << c.warmup << ' ' << c.passes;
        // The texts can be compared whole because the fake clock gives each batch the same elapsed
        // time in both runs.
        EXPECT_EQ(plain.out, warmed.out) << c.verbose << ' ' << c.warmup << ' ' << c.passes;
        EXPECT_EQ(plain.err, warmed.err) << c.verbose << ' ' << c.warmup << ' ' << c.passes;
    }
}

TEST(MessageLine, EachPassMeasuresEveryRowAgainAndPrintsAWholeReport) {
    for (unsigned verbose : {0u, 1u}) {
        const printed one = run_tallied(2, verbose, tool_options());
        tool_options tool;
        tool.passes = 3;
        const printed three = run_tallied(2, verbose, tool);
        // Three passes over 2 sets and 3 rows with 2 readings a batch: 36.
        EXPECT_EQ(3 * 2 * 3 * 2, fake_ticks_readings()) << verbose;
        for (int row = 0; row < 3; ++row) {
            for (int set = 0; set < 2; ++set)
                EXPECT_EQ(3 * 2, s_tally.calls[row][set]) << verbose << ' ' << row << ' ' << set;
        }
        // Each batch lasts one step of 1000 ticks, so the averages repeat and each pass prints the
        // same report.
        EXPECT_EQ(one.out + one.out + one.out, three.out) << verbose;
        expect_batches_in_every_pass(one, three, 3, verbose, 2);
    }
}

TEST(MessageLine, FullResolutionReachesEveryCellAndNothingElse) {
    // What each batch of the driver must yield: one step of 1000 ticks shared by 2 calls.
    const double average = 1000.0 / static_cast<double>(2u * PerfCnt_tickPerSec());
    for (cell_format format : {cell_format::standard, cell_format::full}) {
        testing::internal::CaptureStdout();
        report_heading(2);
        report_note();
        report_blank_line();
        for (const char* label : {"first", "second", "third"}) {
            // Padded the way the driver pads its labels, so that the rows match character for
            // character.
            char padded[message_label_width + 1];
            std::snprintf(padded, sizeof padded, "%-*s", message_label_width, label);
            // The average stands in both cells because the two input sets take equally long on the
            // fake clock.
            report_row2(padded, average, average, format);
        }
        std::fflush(stdout);
        const std::string expected = testing::internal::GetCapturedStdout();
        tool_options tool;
        tool.cells = format;
        // The expected text came from the report functions directly, so a difference in any other
        // part of the output fails too.
        EXPECT_EQ(expected, run_tallied(2, 0, tool).out);
    }
}

} // namespace
