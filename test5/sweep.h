#ifndef STRBENCH_TEST5_SWEEP_H
#define STRBENCH_TEST5_SWEEP_H

#include "message_line.h"
#include "tool_options.h"

// test5's input sets: test4's short line, "a.c(1) : test> <message>", with the message's length
// swept. A length counts the whole message, its closing "\n" included; the longest line, 1015
// characters, fits the 1023 of the fixed arrays.
enum { sweep_sets = 5 };
extern const unsigned sweep_lengths[sweep_sets];
extern const char sweep_file[];
extern const unsigned sweep_line;

// The message of input set 0 to 4: "dummy message " over and over, cut one short of the set's
// length, then "\n". Any other selector: nullptr.
const char* sweep_message(int input_set);

// Times count calls of fn on input set 0 to 4 (any other selector: no call) and returns the average
// seconds per call. Bit 0 of options: verbose.
double test(technique_fn fn, int input_set, unsigned count, unsigned options, const char* label);

// Calls fn count times on input set 0 to 4 (any other selector: no call), untimed: no counter
// reading, no line on standard error, the sink left as it is.
void warm_up(technique_fn fn, int input_set, unsigned count);

// Title, count line (verbose), the warm-up of tool (every row on each input set, the sink silent),
// then tool.passes times: every row on each input set in turn, then the report, one column per
// message length with the lengths in the note line above them, its cells in tool.cells. At most
// max_rows rows (harness.h).
void sweep_test_all(const message_row* rows, int n, unsigned count, unsigned verbose,
                    const tool_options& tool);

#endif
