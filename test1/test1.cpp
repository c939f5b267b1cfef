/*
 * Calls the static string row's initialiser first, then hands the row table to the shared
 * message-line driver.
 */
#include "test1.h"

#include "harness.h"
#include "message_line.h"
#include "report.h"

// After the techniques' declarations (test1.h).
#include "row_table.h"

void test_all(unsigned count, unsigned verbose, const tool_options& tool) {
    init_test_std_string_static();
    message_line_test_all(s_rows, s_row_count, report_note, count, verbose, tool);
}
