// try: the user's techniques beside sprintf and the suite's fastest rows of test4, on test1's two
// input sets, in test4's report.
#include "harness.h"
#include "message_line.h"
#include "registry.h"
#include "report.h"
#include "techniques.h"

// The suite's rows, in report order, where this configuration builds them: test5's library holds
// them all (common/message_techniques.cpp, common/today_techniques.cpp, test5/techniques.cpp).
static const message_row s_suite_rows[] = {
    {"sprintf", test_sprintf},
#ifdef STRBENCH_HAVE_TO_CHARS
    {"to_chars+memcpy", test_to_chars},
#endif
#ifdef STRBENCH_HAVE_FMT
    {"fmt::format_to", test_fmt_format_to},
#endif
    {"std::string static", test_std_string_static},
    {"CharAryStream static", test_chararystream_static},
};

void test_all(unsigned count, unsigned verbose, const tool_options& tool) {
    enum { suite_rows = sizeof s_suite_rows / sizeof s_suite_rows[0] };
    static_assert(suite_rows + technique_capacity <= max_rows, "more rows than the report holds");

    message_row rows[max_rows];
    for (int i = 0; i < suite_rows; ++i)
        rows[i] = s_suite_rows[i];
    const int n = suite_rows + technique_rows(rows + suite_rows, max_rows - suite_rows);
    message_line_test_all(rows, n, report_test4_note, count, verbose, tool);
}
