// The entry table of test5's technique library: its rows from its row list, its five input sets
// (test5/sweep_inputs.cpp, messages of 8 to 1000 bytes) from its program's.
#include "entry.h"
#include "sweep.h"
#include "techniques.h"

#define STRBENCH_ROW(feature, label, function) {label, function},
static const strbench_row s_entry_rows[] = {
#include "rows.def"
};
#undef STRBENCH_ROW

// The messages are the library's own, written as it is loaded; their addresses are set then too,
// before the host compares the sides' input sets.
static strbench_input s_entry_inputs[sweep_sets];

[[maybe_unused]] static const bool s_inputs_set = [] {
    for (int set = 0; set < sweep_sets; ++set)
        s_entry_inputs[set] = strbench_input{sweep_message(set), sweep_file, sweep_line};
    return true;
}();

extern "C" __attribute__((visibility("default"))) const strbench_entry strbench_entry_table = {
    strbench_entry_abi,
    STRBENCH_ENTRY_PROGRAM,
    static_cast<int>(sizeof s_entry_rows / sizeof s_entry_rows[0]),
    s_entry_rows,
    sweep_sets,
    s_entry_inputs,
    nullptr,
};
