/*
 * Pairs each label with its function in a table whose length depends on the feature macros, and
 * hands the table to the shared message-line driver.
 */
#include "harness.h"
#include "message_line.h"
#include "report.h"
#include "techniques.h"

// Rows that this configuration cannot build are left out.
static const message_row s_rows[] = {
    {"sprintf              ", test_sprintf},
#ifdef STRBENCH_HAVE_TO_CHARS
    {"to_chars+memcpy      ", test_to_chars},
#endif
    {"std::to_string (+)   ", test_to_string},
#ifdef STRBENCH_HAVE_STD_FORMAT
    {"std::format          ", test_std_format},
    {"std::format_to_n     ", test_std_format_to_n},
#endif
#ifdef STRBENCH_HAVE_FMT
    {"fmt::format          ", test_fmt_format},
    {"fmt::format_to       ", test_fmt_format_to},
#endif
#ifdef STRBENCH_HAVE_OSPANSTREAM
    {"ospanstream local    ", test_ospanstream_local},
    {"ospanstream static   ", test_ospanstream_static},
#endif
#ifdef STRBENCH_HAVE_ABSL
    {"absl::StrCat         ", test_absl_strcat},
    {"absl::StrAppend      ", test_absl_strappend},
#endif
    {"CharAryStream static ", test_chararystream_static},
};

void test_all(unsigned count, unsigned verbose) {
    // An enumerator is a compile-time constant, so the static_assert can check the count after the
    // preprocessor has dropped rows.
    enum { rows = sizeof s_rows / sizeof s_rows[0] };
    static_assert(rows <= 32, "the report has 32 rows at most");

    // The driver takes the note as a function; the other test4-specific argument is the table.
    message_line_test_all(s_rows, rows, report_test4_note, count, verbose);
}
