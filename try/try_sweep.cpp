// try_sweep: the user's techniques beside sprintf over test5's message lengths, in test5's report.
#include "harness.h"
#include "registry.h"
#include "suite_rows.h"
#include "sweep.h"

void test_all(unsigned count, unsigned verbose, const tool_options& tool) {
    static_assert(1 + technique_capacity <= max_rows, "more rows than the report holds");

    message_row rows[max_rows];
    rows[0] = s_suite_rows[0];
    const int n = 1 + technique_rows(rows + 1, max_rows - 1);
    sweep_test_all(rows, n, count, verbose, tool);
}
