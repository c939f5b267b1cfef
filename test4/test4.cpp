/*
 * Hands this program's row table to the shared message-line driver, with test4's own report note.
 */
#include "harness.h"
#include "message_line.h"
#include "report.h"
#include "techniques.h"

// After the techniques' declarations.
#include "row_table.h"

void test_all(unsigned count, unsigned verbose, const tool_options& tool) {
    message_line_test_all(s_rows, s_row_count, report_test4_note, count, verbose, tool);
}
