#include "sweep.h"

#include "driver_output.h"
#include "dummy_puts.h"
#include "fake_ticks.h"
#include "perfcnt.h"
#include "recording_sink.h"
#include "report.h"
#include "tool_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int s_calls;
const char* s_last_message;
std::string s_last_file;
unsigned s_last_line;

// Keeps the message as a pointer but copies the file name, so a test can check that the very array
// from sweep_message() was passed, not merely equal text.
void counting_technique(const char* message, const char* file, unsigned line) {
    ++s_calls;
    s_last_message = message;
    s_last_file = file;
    s_last_line = line;
}

void reset() {
    s_calls = 0;
    s_last_message = nullptr;
    s_last_file.clear();
    s_last_line = 0;
}

TEST(Sweep, MessagesHaveTheFiveLengthsNewlineIncluded) {
    // The lengths include the newline: the first message is the seven characters "dummy m" plus
    // one.
    const unsigned expected[] = {8, 32, 128, 512, 1000};
    for (int set = 0; set < sweep_sets; ++set) {
        EXPECT_EQ(expected[set], sweep_lengths[set]);
        const std::string m = sweep_message(set);
        ASSERT_EQ(expected[set], m.size()) << set;
        EXPECT_EQ('\n', m.back()) << set;
        EXPECT_EQ(m.size() - 1, m.find('\n')) << set;
    }
    EXPECT_EQ("dummy m\n", std::string(sweep_message(0)));
    EXPECT_EQ("dummy message dummy message dum\n", std::string(sweep_message(1)));
    // Each message starts the next one: one text, cut at each length.
    for (int set = 1; set < sweep_sets; ++set)
        EXPECT_EQ(0, std::strncmp(sweep_message(set - 1), sweep_message(set), sweep_lengths[set - 1] - 1))
            << set;
    // The longest line fits the 1023 characters of the fixed arrays.
    EXPECT_GE(1023u, std::strlen(sweep_file) + 3 + 10 + sweep_lengths[sweep_sets - 1]);
}

TEST(Sweep, InputSetSelectorChoosesTheMessageTheFileAndLineStay) {
    for (int set = 0; set < sweep_sets; ++set) {
        reset();
        test(counting_technique, set, 3, 0, "x");
        EXPECT_EQ(3, s_calls) << set;
        // Both sides are pointers, so this compares addresses.
        EXPECT_EQ(sweep_message(set), s_last_message) << set;
        EXPECT_EQ("a.c", s_last_file);
        EXPECT_EQ(1u, s_last_line);
    }
    // Selectors outside 0 to 4 have no message, and the batch must then make no calls at all
    // instead of passing a null message on.
    for (int selector : {5, -1, 100}) {
        reset();
        EXPECT_EQ(nullptr, sweep_message(selector));
        test(counting_technique, selector, 5, 0, "x");
        EXPECT_EQ(0, s_calls) << selector;
    }
}

// Calls of two rows by input set: all of them, and those before the first counter reading.
struct tally {
    int calls[2][sweep_sets];
    int before_first_reading[2][sweep_sets];
    int loud_before_first_reading; // with the sink switched on
};
tally s_tally;

// Row is a template parameter because a technique_fn carries no context: each instantiation is a
// separate function that knows its own index in the tally.
template <int Row> void tallied_technique(const char* message, const char* file, unsigned line) {
    int set = 0;
    // Identifies the input set by the message's address, which works because sweep_message()
    // returns the same pointer for a set each time.
    while (set < sweep_sets && message != sweep_message(set))
        ++set;
    // Has to come before the indexing below: a failed ASSERT returns from the function, so an
    // unknown message cannot write past the five columns.
    ASSERT_LT(set, sweep_sets);
    ++s_tally.calls[Row][set];
    // No reading yet means that measuring has not begun, so the call belongs to the warm-up.
    if (fake_ticks_readings() == 0) {
        ++s_tally.before_first_reading[Row][set];
        if (recording_sink_mode() != 0)
            ++s_tally.loud_before_first_reading;
    }
    (void)file;
    (void)line;
}

const message_row s_tallied_rows[] = {{"first", tallied_technique<0>}, {"second", tallied_technique<1>}};

// The driver over the two rows (run_driver).
printed run_tallied(unsigned count, unsigned verbose, const tool_options& tool) {
    s_tally = tally();
    return run_driver([&] { sweep_test_all(s_tallied_rows, 2, count, verbose, tool); });
}

TEST(Sweep, WarmUpCallsEveryRowOnEveryLengthOnceBeforeTheFirstReadingAndPrintsNothing) {
    const struct {
        unsigned verbose;
        unsigned warmup;
        unsigned passes;
    } cases[] = {{0, 0, 1}, {0, 5, 1}, {1, 5, 1}, {1, 2, 2}};
    for (const auto& c : cases) {
        tool_options tool;
        tool.passes = c.passes;
        // The run without warm-up comes first, for its output alone. The second run resets the
        // tally, so the counts checked below are those of the warmed run.
        const printed plain = run_tallied(3, c.verbose, tool);
        tool.warmup = c.warmup;
        const printed warmed = run_tallied(3, c.verbose, tool);
        const int passes = static_cast<int>(c.passes);
        const int warmup = static_cast<int>(c.warmup);
        // Each batch takes two readings, and a pass has 2 rows times 5 lengths: 20 readings for
        // one pass, 40 for two. Warm-up must add none.
        EXPECT_EQ(passes * 2 * 2 * sweep_sets, fake_ticks_readings())
            << c.verbose << ' ' << c.warmup << ' ' << c.passes;
        for (int row = 0; row < 2; ++row) {
            for (int set = 0; set < sweep_sets; ++set) {
                EXPECT_EQ(warmup, s_tally.before_first_reading[row][set])
                    << c.verbose << ' ' << c.warmup << ' ' << c.passes << ' ' << row << ' ' << set;
                // The warm-up is made once for the whole run, not once per pass: 2 warm-up calls
                // and 2 passes of 3 give 8, not 10.
                EXPECT_EQ(warmup + passes * 3, s_tally.calls[row][set])
                    << c.verbose << ' ' << c.warmup << ' ' << c.passes << ' ' << row << ' ' << set;
            }
        }
        EXPECT_EQ(0, s_tally.loud_before_first_reading) << c.verbose << ' ' << c.warmup << ' ' << c.passes;
        EXPECT_EQ(plain.out, warmed.out) << c.verbose << ' ' << c.warmup << ' ' << c.passes;
        EXPECT_EQ(plain.err, warmed.err) << c.verbose << ' ' << c.warmup << ' ' << c.passes;
    }
}

TEST(Sweep, EachPassMeasuresEveryLengthAgainAndPrintsAWholeReport) {
    const printed one = run_tallied(3, 1, tool_options());
    tool_options tool;
    tool.passes = 2;
    const printed two = run_tallied(3, 1, tool);
    EXPECT_EQ(2 * 2 * 2 * sweep_sets, fake_ticks_readings());
    for (int row = 0; row < 2; ++row) {
        for (int set = 0; set < sweep_sets; ++set)
            EXPECT_EQ(2 * 3, s_tally.calls[row][set]) << row << ' ' << set;
    }
    // Fake ticks give each pass the same timings, so two passes must print the single report
    // twice, byte for byte.
    EXPECT_EQ(one.out + one.out, two.out);
    expect_batches_in_every_pass(one, two, 2, 1, 3);
}

TEST(Sweep, FullResolutionReachesEveryCellAndNothingElse) {
    // The expected cell: one tick for a batch of 3 calls, divided by the count and scaled by 1000.
    const double average = 1000.0 / static_cast<double>(3u * PerfCnt_tickPerSec());
    const double averages[sweep_sets] = {average, average, average, average, average};
    for (cell_format format : {cell_format::standard, cell_format::full}) {
        testing::internal::CaptureStdout();
        report_heading(3);
        report_lengths_note(sweep_lengths, sweep_sets);
        report_blank_line();
        // The labels are padded by hand here but bare in s_tallied_rows, so matching output also
        // shows that the driver pads them.
        report_row_n("first                ", averages, sweep_sets, format);
        report_row_n("second               ", averages, sweep_sets, format);
        std::fflush(stdout);
        const std::string expected = testing::internal::GetCapturedStdout();
        tool_options tool;
        tool.cells = format;
        EXPECT_EQ(expected, run_tallied(3, 0, tool).out);
    }
}

} // namespace
