// The table of a program's rows from its row list, for the drivers of the programs with a rows.def
// (test1, test4, test5): included once, by the driver, after harness.h, message_line.h and the
// techniques' declarations. The "rows.def" it reads is the program's own, found on its driver's
// include path, which the program's folder leads. Each label is checked against the label column;
// s_rows holds a message_row for each row this configuration builds, s_row_count how many.

#define STRBENCH_ROW(feature, label, function)                                                               \
    static_assert(sizeof label - 1 <= message_label_width,                                                   \
                  "the label " label " is wider than the label column");
#include "rows.def"
#undef STRBENCH_ROW

// Rows that this configuration cannot build are left out.
#define STRBENCH_ROW(feature, label, function) {label, function},
static const message_row s_rows[] = {
#include "rows.def"
};
#undef STRBENCH_ROW

constexpr int s_row_count = sizeof s_rows / sizeof s_rows[0];
static_assert(s_row_count <= max_rows, "more rows than the report holds");
