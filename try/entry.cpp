// The entry table of a try program's technique library: the rows the program times (try: the suite's
// rows, try_sweep: sprintf; then the user's rows the build does not leave out) and its input sets
// (try: test1's two, STRBENCH_ENTRY_SWEEP: test5's five). The user's files register their rows while
// the library is loaded, in an order of the linker's choosing: the rows are gathered by init, which
// the host calls before it reads them.
#include "entry.h"
#include "harness.h"
#include "registry.h"
#include "suite_rows.h"
#ifdef STRBENCH_ENTRY_SWEEP
#include "sweep.h"
#else
#include "message_inputs.h"
#endif

#ifdef STRBENCH_ENTRY_SWEEP
enum { entry_suite_rows = 1, entry_sets = sweep_sets };
#else
enum { entry_suite_rows = suite_rows, entry_sets = 2 };
#endif

static_assert(entry_suite_rows + technique_capacity <= max_rows, "more rows than the report holds");

static strbench_row s_entry_rows[max_rows];
static strbench_input s_entry_inputs[entry_sets];

extern "C" __attribute__((visibility("default"))) strbench_entry strbench_entry_table;

static void entry_init() {
    message_row rows[max_rows];
    for (int i = 0; i < entry_suite_rows; ++i)
        rows[i] = s_suite_rows[i];
    const int n = entry_suite_rows + technique_rows(rows + entry_suite_rows, max_rows - entry_suite_rows);
    for (int i = 0; i < n; ++i)
        s_entry_rows[i] = strbench_row{rows[i].label, rows[i].fn};
    strbench_entry_table.row_count = n;
}

// The input sets' strings are the library's own; their addresses are set as it is loaded, before the
// host compares the sides' input sets.
[[maybe_unused]] static const bool s_inputs_set = [] {
#ifdef STRBENCH_ENTRY_SWEEP
    for (int set = 0; set < sweep_sets; ++set)
        s_entry_inputs[set] = strbench_input{sweep_message(set), sweep_file, sweep_line};
#else
    s_entry_inputs[0] = strbench_input{s_message, s_file0, message_line0};
    s_entry_inputs[1] = strbench_input{s_message, s_file1, message_line1};
#endif
    return true;
}();

strbench_entry strbench_entry_table = {
    strbench_entry_abi, STRBENCH_ENTRY_PROGRAM, 0, s_entry_rows, entry_sets, s_entry_inputs, entry_init,
};
