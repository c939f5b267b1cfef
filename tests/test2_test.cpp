#include "test2.h"

#include "driver_output.h"
#include "dummy_puts.h"
#include "fake_ticks.h"
#include "perfcnt.h"
#include "recording_sink.h"
#include "report.h"
#include "single_column.h"
#include "tool_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

const struct {
    const char* name;
    technique_fn fn;
    // Picks the expected number text: false for five fixed decimals, true for a stream's default
    // form with six significant digits.
    bool stream;
} s_techniques[] = {
    {"snprintf", test_snprintf, false},
    {"chararystream", test_chararystream, true},
    {"stringstream", test_stringstream, true},
};

std::string built(technique_fn fn, const char* file, unsigned line, double value, char mark,
                  const char* message) {
    // Without the clear, the count checked below would include earlier calls.
    recording_sink_clear();
    fn(file, line, value, mark, message);
    EXPECT_EQ(1, recording_sink_calls());
    return recording_sink_last();
}

TEST(Test2Techniques, BuildTheFixedLine) {
    for (const auto& t : s_techniques) {
        // The second and third rounds would show text that a reused stream kept from the call
        // before.
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ("test2/test2.cpp(1234) : test (3.14159,3.14159)> dummy message\n",
                      built(t.fn, "test2/test2.cpp", 1234, 3.1415926, '>', "dummy message\n"))
                << t.name;
    }
}

TEST(Test2Techniques, EachKeepsItsOwnNumberRule) {
    // The general form turns to an exponent once the value needs more than six digits before the
    // point or its exponent is below -4: 123456789 becomes 1.23457e+08 and 0.000001234 becomes
    // 1.234e-06, while five fixed decimals round the latter to 0.00000.
    const struct {
        double value;
        const char* fixed;
        const char* general;
    } cases[] = {
        {2.5, "2.50000", "2.5"},
        {3.1415926, "3.14159", "3.14159"},
        {0.0, "0.00000", "0"},
        {-1.0, "-1.00000", "-1"},
        {123456789.0, "123456789.00000", "1.23457e+08"},
        {0.000001234, "0.00000", "1.234e-06"},
    };
    for (const auto& t : s_techniques) {
        for (const auto& c : cases) {
            const std::string v = t.stream ? c.general : c.fixed;
            EXPECT_EQ("f(1) : test (" + v + "," + v + ")# m", built(t.fn, "f", 1, c.value, '#', "m"))
                << t.name << ' ' << c.value;
        }
    }
}

TEST(Test2Techniques, ShortNumbersArePaddedOnlyByTheFormat) {
    // "%7.5f" pads to seven columns; a value of six characters shows it.
    EXPECT_EQ("f(1) : test (0.50000,0.50000)> m", built(test_snprintf, "f", 1, 0.5, '>', "m"));
    // The stream row sets no width, so 0.5 stays three characters long.
    EXPECT_EQ("f(1) : test (0.5,0.5)> m", built(test_chararystream, "f", 1, 0.5, '>', "m"));
}

TEST(Test2Techniques, StaticStreamsStartOverOnEveryCall) {
    for (const auto& t : s_techniques) {
        if (!t.stream)
            continue;
        // This first line is longer than the next in file name, line number, value and message, so
        // a stream that was not rewound or ended properly would leave a visible tail.
        built(t.fn, "a-much-longer-file-name.cpp", 4294967295u, 2.5, '>', "long message\n");
        EXPECT_EQ("f(7) : test (1,1)> m", built(t.fn, "f", 7, 1.0, '>', "m")) << t.name;
    }
}

TEST(Test2Techniques, CharAryStreamTerminatesRightBehindTheLine) {
    built(test_chararystream, "test2/test2.cpp", 1234, 3.1415926, '>', "dummy message\n");
    // The array is read after the technique has returned, so the check relies on storage that
    // outlives the call.
    const char* array = recording_sink_last_pointer();
    // The text up to and including '>' takes 47 characters; the space and the message with its
    // newline take 15. The newline is therefore at index 61 and the terminator at 62.
    EXPECT_EQ('\n', array[47 + 15 - 1]);
    EXPECT_EQ('\0', array[47 + 15]);
}

// The one-column driver with test2's batch and warm-up over three tallied rows: their calls, and
// those before the first counter reading.
struct tally {
    int calls[3];
    int before_first_reading[3];
    int loud_before_first_reading; // with the sink switched on
};
tally s_tally;

// A technique is a plain function pointer and is not told its row, so each row gets its own
// instantiation with its own slot in the tally.
template <int Row>
void tallied_technique(const char* file, unsigned line, double value, char mark, const char* message) {
    ++s_tally.calls[Row];
    // No reading yet means that timing has not begun, so the call belongs to the warm-up.
    if (fake_ticks_readings() == 0) {
        ++s_tally.before_first_reading[Row];
        if (recording_sink_mode() != 0)
            ++s_tally.loud_before_first_reading;
    }
    (void)file;
    (void)line;
    (void)value;
    (void)mark;
    (void)message;
}

// The driver over three rows (run_driver).
printed run_tallied(unsigned count, unsigned verbose, const tool_options& tool) {
    static const char* const labels[] = {"first", "second", "third"};
    static const technique_fn techniques[] = {tallied_technique<0>, tallied_technique<1>,
                                              tallied_technique<2>};
    // Callers read the tally after the run, so it must start from zero here.
    s_tally = tally();
    return run_driver(
        [&] { single_column_test_all(labels, techniques, test, warm_up, count, verbose, tool); });
}

TEST(SingleColumn, LabelsArePrintedPaddedToTheLabelColumn) {
    static const char* const labels[] = {"x", "abcdefghijklm"};
    static const technique_fn techniques[] = {tallied_technique<0>, tallied_technique<1>};
    const printed p =
        run_driver([&] { single_column_test_all(labels, techniques, test, warm_up, 1, 1, tool_options()); });
    // The one-character label gets twelve blanks to match the thirteen-character one; in the
    // report below, both are filled to 22 columns.
    EXPECT_NE(std::string::npos, p.err.find("\tx            :start\n"));
    EXPECT_NE(std::string::npos, p.err.find("\tabcdefghijklm:end ("));
    EXPECT_NE(std::string::npos, p.out.find("\n,x                     ,"));
    EXPECT_NE(std::string::npos, p.out.find("\n,abcdefghijklm         ,"));
}

TEST(SingleColumn, WarmUpCallsEveryRowOnceBeforeTheFirstReadingAndPrintsNothing) {
    const struct {
        unsigned verbose;
        unsigned warmup;
        // The case with two passes shows that the warm-up is not repeated for each pass: three
        // warm-up calls and two passes of two give seven calls per row, not ten.
        unsigned passes;
    } cases[] = {{0, 0, 1}, {0, 1, 1}, {0, 7, 1}, {1, 7, 1}, {1, 3, 2}};
    for (const auto& c : cases) {
        tool_options tool;
        tool.passes = c.passes;
        // The plain run comes first because the tally and readings checked below must be those of
        // the warmed run.
        const printed plain = run_tallied(2, c.verbose, tool);
        tool.warmup = c.warmup;
        const printed warmed = run_tallied(2, c.verbose, tool);
        const int passes = static_cast<int>(c.passes);
        const int warmup = static_cast<int>(c.warmup);
        // The expected number depends on the passes and not on the warm-up, so a warm-up that read
        // the counter would fail here.
        EXPECT_EQ(passes * 2 * 3, fake_ticks_readings()) << c.verbose << ' ' << c.warmup << ' ' << c.passes;
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(warmup, s_tally.before_first_reading[row])
                << c.verbose << ' ' << c.warmup << ' ' << c.passes << ' ' << row;
            EXPECT_EQ(warmup + passes * 2, s_tally.calls[row])
                << c.verbose << ' ' << c.warmup << ' ' << c.passes << ' ' << row;
        }
        EXPECT_EQ(0, s_tally.loud_before_first_reading) << c.verbose << ' ' << c.warmup << ' ' << c.passes;
        EXPECT_EQ(plain.out, warmed.out) << c.verbose << ' ' << c.warmup << ' ' << c.passes;
        EXPECT_EQ(plain.err, warmed.err) << c.verbose << ' ' << c.warmup << ' ' << c.passes;
    }
}

TEST(SingleColumn, EachPassMeasuresEveryRowAgainAndPrintsAWholeReport) {
    for (unsigned verbose : {0u, 1u}) {
        const printed one = run_tallied(2, verbose, tool_options());
        tool_options tool;
        tool.passes = 3;
        const printed three = run_tallied(2, verbose, tool);
        EXPECT_EQ(3 * 2 * 3, fake_ticks_readings()) << verbose;
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(3 * 2, s_tally.calls[row]) << verbose << ' ' << row;
        // Three passes must print the single report three times over, heading included.
        EXPECT_EQ(one.out + one.out + one.out, three.out) << verbose;
        expect_batches_in_every_pass(one, three, 3, verbose, 2);
    }
}

TEST(SingleColumn, FullResolutionReachesEveryCellAndNothingElse) {
    // One tick shared by two calls, in milliseconds: at 1000 ticks per second this would be 0.5.
    const double average = 1000.0 / static_cast<double>(2u * PerfCnt_tickPerSec());
    for (cell_format format : {cell_format::standard, cell_format::full}) {
        testing::internal::CaptureStdout();
        report_heading(2);
        report_blank_line();
        // These labels are padded by hand to thirteen characters because they go straight to the
        // row printer, while the driver is given them unpadded.
        for (const char* label : {"first        ", "second       ", "third        "})
            report_row1(label, average, format);
        std::fflush(stdout);
        const std::string expected = testing::internal::GetCapturedStdout();
        tool_options tool;
        tool.cells = format;
        // The expected text passes the format to the rows alone, so a heading that changed with it
        // would break the equality.
        EXPECT_EQ(expected, run_tallied(2, 0, tool).out);
    }
}

} // namespace
