/*
 * Checks the printed report byte for byte by capturing stdout or stderr around the calls. The
 * title and count lines are expected on stderr, the heading, notes and rows on stdout. Averages go
 * in as seconds and come out as microseconds in padded cells, with a placeholder where the value
 * is not positive. Japanese text is written as Shift-JIS escapes, so sizes and offsets count
 * bytes, not characters.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Takes a plain function pointer, so a lambda passed here must capture nothing. Fetching the text
// also ends the capture; Google Test allows one capture of a stream at a time, so calls must not
// be nested.
std::string captured_stdout(void (*print)()) {
    testing::internal::CaptureStdout();
    print();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::string captured_stderr(void (*print)()) {
    testing::internal::CaptureStderr();
    print();
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

TEST(Report, TitleIsTheFortyShiftJisBytes) {
    const std::string title = captured_stderr([] { report_title(); });
    // Stops the test on a wrong size: front() and back() need a non-empty string, and substr(37,
    // 2) throws on one shorter than 37 bytes.
    ASSERT_EQ(40u, title.size());
    EXPECT_EQ('\n', title.front());
    EXPECT_EQ('\n', title.back());
    // "ダ" and "測" in Shift-JIS.
    EXPECT_EQ("\x83\x5f", title.substr(1, 2));
    EXPECT_EQ("\x91\xaa", title.substr(37, 2));
}

TEST(Report, CountLineAndHeadingPrintTheCountUnsigned) {
    testing::internal::CaptureStderr();
    report_count_line(1000);
    // The largest 32-bit value would show as -1 if it were formatted as signed.
    report_count_line(4294967295u);
    std::fflush(stderr);
    EXPECT_EQ("\x8f\x6f\x97\xcd\x89\xf1\x90\x94      1000 (\x82\xcc\x95\xbd\x8b\xcf)\n"
              "\x8f\x6f\x97\xcd\x89\xf1\x90\x94 4294967295 (\x82\xcc\x95\xbd\x8b\xcf)\n",
              testing::internal::GetCapturedStderr());

    testing::internal::CaptureStdout();
    report_heading(4294967295u);
    std::fflush(stdout);
    const std::string heading = testing::internal::GetCapturedStdout();
    EXPECT_EQ("\n*** ", heading.substr(0, 5));
    // The literal is split because a hex escape takes in all hex digits that follow it: unsplit,
    // the digits of 4294967295 would become part of \xcc.
    EXPECT_NE(std::string::npos, heading.find("\x82\xcc"
                                              "4294967295\x89\xf1"));
    // "(μ秒)" and the newline close it.
    EXPECT_EQ("(\x83\xca\x95\x62)\n", heading.substr(heading.size() - 7));
}

TEST(Report, NoteLineIsSixtyBytesAndNewline) {
    const std::string note = captured_stdout([] { report_note(); });
    ASSERT_EQ(61u, note.size());
    EXPECT_EQ("\x81\xa6", note.substr(0, 2));
    EXPECT_NE(std::string::npos, note.find("ltoa"));
    EXPECT_EQ('\n', note.back());
}

// An average of 1.5e-6 prints as 1.500 and 2e-3 as 2000.000. Zero, negative and NaN averages print
// as "---", padded to the cell's width. A one-value row ends in a comma, a two-value row does not.
TEST(Report, RowsInMicrosecondsWithPlaceholders) {
    const double nan = std::nan("");
    const struct {
        double a;
        double b;
        const char* row2;
        const char* row1;
    } cases[] = {
        {1.5e-6, 0.25e-6, ",sprintf               ,       1.500,       0.250\n",
         ",sprintf               ,       1.500,\n"},
        {0.0, 2e-3, ",sprintf               ,         ---,    2000.000\n",
         ",sprintf               ,         ---,\n"},
        {-1e-6, nan, ",sprintf               ,         ---,         ---\n",
         ",sprintf               ,         ---,\n"},
        // Below the printed resolution: positive, so a value, not "---".
        {1e-10, 1e-6, ",sprintf               ,       0.000,       1.000\n",
         ",sprintf               ,       0.000,\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        report_row2("sprintf              ", c.a, c.b);
        report_row1("sprintf              ", c.a);
        std::fflush(stdout);
        EXPECT_EQ(std::string(c.row2) + c.row1, testing::internal::GetCapturedStdout());
    }
}

TEST(Report, RowWidthsWhenValuesFit) {
    testing::internal::CaptureStdout();
    report_row2("pointer+memcpy+strlen", 12345.678e-6, 0.001e-6);
    std::fflush(stdout);
    // A comma and 22 columns of label, then a comma and 12 columns for each value: 23 + 13 + 13 =
    // 49, plus the newline.
    EXPECT_EQ(49u + 1u, testing::internal::GetCapturedStdout().size());
    testing::internal::CaptureStdout();
    report_row1("CharAryStream", 0.001e-6);
    std::fflush(stdout);
    // One value gives 23 + 13 = 36, and the closing comma makes 37.
    EXPECT_EQ(37u + 1u, testing::internal::GetCapturedStdout().size());
}

TEST(Report, RowOfNCellsInTheCellsOfTwo) {
    const double nan = std::nan("");
    const double averages[5] = {1.5e-6, 0.0, 2e-3, nan, 1e-10};
    testing::internal::CaptureStdout();
    report_row_n("sprintf", averages, 5);
    report_row_n("sprintf", averages, 2);
    // A count of 0 prints the label alone, with no comma after it.
    report_row_n("sprintf", averages, 0);
    report_row2("sprintf", averages[0], averages[1]);
    std::fflush(stdout);
    EXPECT_EQ(",sprintf               ,       1.500,         ---,    2000.000,         ---,       0.000\n"
              ",sprintf               ,       1.500,         ---\n"
              ",sprintf               \n"
              ",sprintf               ,       1.500,         ---\n",
              testing::internal::GetCapturedStdout());
}

// Full cells carry nine decimals, rounded: 20.123456789e-9 s is 0.020123456789 microseconds and
// prints as 0.020123457. The value 12345.678000000 needs 15 columns and widens its cell instead of
// being cut.
TEST(Report, FullResolutionCellsKeepNanosecondsWithoutAnExponent) {
    const double nan = std::nan("");
    const struct {
        double average;
        const char* cell; // as report_row1 prints it, its comma after it
    } cases[] = {
        {20e-9, " 0.020000000"},
        {20.123456789e-9, " 0.020123457"},
        {1.5e-6, " 1.500000000"},
        // Where "%g" would switch to an exponent.
        {1e-10, " 0.000100000"},
        {1e-16, " 0.000000000"},
        {12345.678e-6, "12345.678000000"},
        {0.0, "         ---"},
        {-1e-6, "         ---"},
        {nan, "         ---"},
    };
    for (const auto& c : cases) {
        const double averages[3] = {c.average, c.average, c.average};
        testing::internal::CaptureStdout();
        report_row1("sprintf      ", c.average, cell_format::full);
        report_row2("sprintf", c.average, c.average, cell_format::full);
        report_row_n("sprintf", averages, 3, cell_format::full);
        std::fflush(stdout);
        const std::string cell = c.cell;
        EXPECT_EQ(",sprintf               ," + cell + ",\n" + ",sprintf               ," + cell + "," + cell +
                      "\n" + ",sprintf               ," + cell + "," + cell + "," + cell + "\n",
                  testing::internal::GetCapturedStdout())
            << c.average;
    }
}

TEST(Report, LengthsNoteSetsEachLengthAboveItsColumn) {
    const unsigned lengths[5] = {8, 32, 128, 512, 1000};
    const double averages[5] = {1e-6, 1e-6, 1e-6, 1e-6, 1e-6};
    testing::internal::CaptureStdout();
    report_lengths_note(lengths, 5);
    report_row_n("CharAryStream static", averages, 5);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string note = out.substr(0, out.find('\n') + 1);
    const std::string row = out.substr(note.size());
    // "※メッセージ長(バイト)" in Shift-JIS, then the lengths in the cells' width.
    EXPECT_EQ("\x81\xa6\x83\x81\x83\x62\x83\x5a\x81\x5b\x83\x57\x92\xb7(\x83\x6f\x83\x43\x83\x67) "
              ",           8,          32,         128,         512,        1000\n",
              note);
    // Both lines are 89 bytes long: 23 up to the first value's comma, five cells of 13 and the
    // newline. Equal sizes also keep note[i] in range below.
    ASSERT_EQ(row.size(), note.size());
    // Starts at 1 because the row opens with a comma where the note has the first byte of its
    // text.
    for (std::size_t i = 1; i < row.size(); ++i) {
        if (row[i] == ',') {
            EXPECT_EQ(',', note[i]) << i;
        }
    }
}

} // namespace
