#include "test1.h"

#include "harness.h"
#include "report.h"
#include "runner.h"

#include <cstdint>

namespace {
struct row {
    const char* label;
    technique_fn fn;
};
} // namespace

static const row s_rows[] = {
    {"sprintf              ", test_sprintf},
    {"pointer+memcpy+strlen", test_memcpy},
    {"strcpy+strcat        ", test_strcat},
    {"std::string (+)      ", test_std_string},
    {"std::string (rsv +=) ", test_std_string_rsv},
    {"std::string static   ", test_std_string_static},
#ifdef STRBENCH_CSTRING
    {"WTL::CString (+)     ", test_cstring},
    {"WTL::CString (rsv +=)", test_cstring_rsv},
    {"WTL::CString Format  ", test_cstring_format},
#endif
    {"stringstream local   ", test_stringstream_local},
    {"stringstream static  ", test_stringstream_static},
    {"strstream local      ", test_strstream_local},
    {"strstream static     ", test_strstream_static},
    {"CharAryStream local  ", test_chararystream_local},
    {"CharAryStream static ", test_chararystream_static},
};

static const char s_message[] = "dummy message\n";
static const char s_file0[] = "a.c";
static const char s_file1[] = "abcdefghijklmnopqrstuvwxyz0123456789.tmp";

double test(technique_fn fn, int input_set, unsigned count, unsigned options, const char* label) {
    const std::uint64_t t0 = runner_start(options, label);
    if (input_set == 0) {
        for (unsigned i = 0; i < count; ++i)
            fn(s_message, s_file0, 1u);
    } else if (input_set == 1) {
        for (unsigned i = 0; i < count; ++i)
            fn(s_message, s_file1, 1234567890u);
    }
    return runner_finish(t0, count, options, label);
}

void test_all(unsigned count, unsigned verbose) {
    enum { slots = 32, rows = sizeof s_rows / sizeof s_rows[0] };
    static_assert(rows <= slots, "the report has 32 rows at most");

    init_test_std_string_static();
    report_title();
    if (verbose != 0)
        report_count_line(count);

    const char* labels[slots] = {};
    double averages[slots][3] = {};
    for (int set = 0; set < 2; ++set) {
        for (int i = 0; i < rows; ++i) {
            labels[i] = s_rows[i].label;
            averages[i][set] = test(s_rows[i].fn, set, count, verbose, s_rows[i].label);
        }
    }

    report_heading(count);
    report_note();
    report_blank_line();
    for (int i = 0; i < slots; ++i) {
        if (labels[i] != nullptr)
            report_row2(labels[i], averages[i][0], averages[i][1]);
    }
}
