// The entry table of a two-input-set program's technique library (test1, test4): its rows from the
// program's row list, its input sets from the program's. The program's folder is on the include
// path; STRBENCH_ENTRY_PROGRAM names it, STRBENCH_ENTRY_INIT is the call before the first batch.
#include "entry.h"
#include "message_inputs.h"
#include "techniques.h"

#ifdef STRBENCH_ENTRY_INIT
static void entry_init() { STRBENCH_ENTRY_INIT(); }
#define STRBENCH_ENTRY_INIT_FN entry_init
#else
#define STRBENCH_ENTRY_INIT_FN nullptr
#endif

#define STRBENCH_ROW(feature, label, function) {label, function},
static const strbench_row s_entry_rows[] = {
#include "rows.def"
};
#undef STRBENCH_ROW

static const strbench_input s_entry_inputs[] = {{s_message, s_file0, message_line0},
                                                {s_message, s_file1, message_line1}};

extern "C" __attribute__((visibility("default"))) const strbench_entry strbench_entry_table = {
    strbench_entry_abi,
    STRBENCH_ENTRY_PROGRAM,
    static_cast<int>(sizeof s_entry_rows / sizeof s_entry_rows[0]),
    s_entry_rows,
    static_cast<int>(sizeof s_entry_inputs / sizeof s_entry_inputs[0]),
    s_entry_inputs,
    STRBENCH_ENTRY_INIT_FN};
