/*
 * Expands rows.def twice, first to check the label widths and then to fill the row table, and
 * passes that table to the sweep driver.
 */
#include "harness.h"
#include "sweep.h"
#include "techniques.h"

// sizeof a string literal counts its NUL, hence the - 1.
#define STRBENCH_ROW(feature, label, function)                                                               \
    static_assert(sizeof label - 1 <= message_label_width,                                                   \
                  "the label " label " is wider than the label column");
#include "rows.def"
#undef STRBENCH_ROW

#define STRBENCH_ROW(feature, label, function) {label, function},
static const message_row s_rows[] = {
#include "rows.def"
};
#undef STRBENCH_ROW

void test_all(unsigned count, unsigned verbose, const tool_options& tool) {
    enum { rows = sizeof s_rows / sizeof s_rows[0] };
    // Stops the build where sweep_test_all would silently drop the surplus rows.
    static_assert(rows <= max_rows, "more rows than the report holds");

    sweep_test_all(s_rows, rows, count, verbose, tool);
}
