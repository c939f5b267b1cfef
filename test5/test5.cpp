/*
 * Hands this program's row table to the driver that sweeps message lengths.
 */
#include "harness.h"
#include "sweep.h"
#include "techniques.h"

// After the techniques' declarations.
#include "row_table.h"

void test_all(unsigned count, unsigned verbose, const tool_options& tool) {
    sweep_test_all(s_rows, s_row_count, count, verbose, tool);
}
