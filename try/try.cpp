// try: the user's techniques beside sprintf and the suite's fastest rows of test4, on test1's two
// input sets, in test4's report.
#include "harness.h"
#include "message_line.h"
#include "registry.h"
#include "report.h"
#include "suite_rows.h"

void test_all(unsigned count, unsigned verbose, const tool_options& tool) {
    static_assert(suite_rows + technique_capacity <= max_rows, "more rows than the report holds");

    message_row rows[max_rows];
    for (int i = 0; i < suite_rows; ++i)
        rows[i] = s_suite_rows[i];
    const int n = suite_rows + technique_rows(rows + suite_rows, max_rows - suite_rows);
    message_line_test_all(rows, n, report_test4_note, count, verbose, tool);
}
