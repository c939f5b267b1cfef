#ifndef STRBENCH_REPORT_H
#define STRBENCH_REPORT_H

// The texts of the programs' reports. The Japanese texts are Shift-JIS bytes.

// How a value cell shows its average: "%12.3f" microseconds, or full, "%12.9f" microseconds, so that
// a cell of a few nanoseconds keeps its digits. Either way without an exponent, and "---" for 0,
// negative or NaN.
enum class cell_format { standard, full };

// Title, to standard error: 40 bytes.
void report_title();
// Count line of a verbose run, to standard error.
void report_count_line(unsigned count);
// Heading, to standard output.
void report_heading(unsigned count);
// test1's note line, to standard output.
void report_note();
// test4's note line, to standard output.
void report_test4_note();
// The empty line before the rows, to standard output.
void report_blank_line();
// One row with two value cells (test1, test4): averages in seconds, printed in microseconds.
void report_row2(const char* label, double average0, double average1,
                 cell_format format = cell_format::standard);
// One row with one value cell (test2, test3).
void report_row1(const char* label, double average, cell_format format = cell_format::standard);
// One row with n value cells side by side (test5), in the cell format of report_row2.
void report_row_n(const char* label, const double* averages, int n,
                  cell_format format = cell_format::standard);
// test5's note line, to standard output: the message length of each value column, in bytes, each
// under its column.
void report_lengths_note(const unsigned* lengths, int n);

#endif
