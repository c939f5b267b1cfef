/*
 * Formats the report: title and count line go to standard error, heading, notes and rows to
 * standard output. Rows are comma-separated with an empty first field. The row functions take
 * averages in seconds, scale them to microseconds and pass each through print_cell, so all value
 * cells follow the same rules for width, decimals and missing values.
 */
#include "report.h"

#include <cstdio>

// "\nダミーメッセージの文字列処理時間の計測\n"
static const char s_title[] =
    "\n\203_\203~\201[\203\201\203b\203Z\201[\203W\202\314\225\266\216\232\227\361\217\210"
    "\227\235\216\236\212\324\202\314\214v\221\252\n";
// "出力回数 %9u (の平均)\n"
static const char s_count_line[] = "\217o\227\315\211\361\220\224 %9u (\202\314\225\275\213\317)\n";
// "\n*** ダミーメッセージの%u回の平均の文字列処理時間(μ秒)\n"
static const char s_heading[] =
    "\n*** \203_\203~\201[\203\201\203b\203Z\201[\203W\202\314%u\211\361\202\314\225\275"
    "\213\317\202\314\225\266\216\232\227\361\217\210\227\235\216\236\212\324(\203\312"
    "\225b)\n";
// "※数値→文字列の書式のない文字列操作ではltoaで数値を文字列化\n"
static const char s_note[] =
    "\201\246\220\224\222l\201\250\225\266\216\232\227\361\202\314\217\221\216\256\202\314"
    "\202\310\202\242\225\266\216\232\227\361\221\200\215\354\202\305\202\315ltoa\202\305"
    "\220\224\222l\202\360\225\266\216\232\227\361\211\273\n";

// "※この構成で使えない方式の行は出力しない。行番号はどの方式も符号付き32ビット値\n"
static const char s_test4_note[] =
    "\201\246\202\261\202\314\215\134\220\254\202\305\216g\202\246\202\310\202\242\225\373"
    "\216\256\202\314\215s\202\315\217o\227\315\202\265\202\310\202\242\201B\215s\224\324\215"
    "\206\202\315\202\307\202\314\225\373\216\256\202\340\225\204\215\206\225t\202\25332\203r"
    "\203b\203g\222l\n";

// "※メッセージ長(バイト)", 22 bytes: with a space it spans a row's label cell.
static const char s_lengths_note[] = "\201\246\203\201\203b\203Z\201[\203W\222\267(\203o\203C\203g)";

void report_title() { std::fprintf(stderr, "%s", s_title); }

// Here the text is itself the format string, and its %9u takes count; the title and the notes
// without a number go through "%s" instead.
void report_count_line(unsigned count) { std::fprintf(stderr, s_count_line, count); }

void report_heading(unsigned count) { std::printf(s_heading, count); }

void report_note() { std::printf("%s", s_note); }

void report_test4_note() { std::printf("%s", s_test4_note); }

void report_blank_line() { std::printf("\n"); }

// A positive number of microseconds is printed, anything else (0, negative, NaN) as "---".
static bool printable(double us) { return us > 0.0; }

// One value cell, without its comma.
static void print_cell(double us, cell_format format) {
    // Checked before the format, so both formats show the dashes, right-aligned to 12 places. An
    // average of 0.0000000123 s arrives as 0.0123 and prints as 0.012, or as 0.012300000 in full.
    // The 12 is a minimum: in full, 100 microseconds or more needs at least 13 characters and
    // widens the row.
    if (!printable(us))
        std::printf("%12s", "---");
    else if (format == cell_format::full)
        std::printf("%12.9f", us);
    else
        std::printf("%12.3f", us);
}

void report_row2(const char* label, double average0, double average1, cell_format format) {
    std::printf(",%-21s ", label);
    const double cells[2] = {average0 * 1000000.0, average1 * 1000000.0};
    for (double us : cells) {
        std::printf(",");
        print_cell(us, format);
    }
    std::printf("\n");
}

void report_row_n(const char* label, const double* averages, int n, cell_format format) {
    std::printf(",%-21s ", label);
    for (int i = 0; i < n; ++i) {
        std::printf(",");
        print_cell(averages[i] * 1000000.0, format);
    }
    std::printf("\n");
}

void report_lengths_note(const unsigned* lengths, int n) {
    // A row's label cell is a comma, 21 places and a space, 23 in all; the same width here puts
    // each length under its value column.
    std::printf("%-23s", s_lengths_note);
    for (int i = 0; i < n; ++i)
        std::printf(",%12u", lengths[i]);
    std::printf("\n");
}

void report_row1(const char* label, double average, cell_format format) {
    std::printf(",%-21s ,", label);
    print_cell(average * 1000000.0, format);
    // The closing comma leaves an empty second value cell, so the row has as many fields as one
    // from report_row2.
    std::printf(",\n");
}
