#ifndef STRBENCH_MESSAGE_LINE_H
#define STRBENCH_MESSAGE_LINE_H

// What the programs that build "<file>(<line>) : test> <message>" share (test1, test4): the
// technique signature, the runner over the two input sets and the two-column driver.

#include "tool_options.h"

// A technique builds the line and hands it to dummy_puts once per call.
typedef void (*technique_fn)(const char* message, const char* file, unsigned line);

// Labels are printed padded to this width, in the report and on the verbose lines.
constexpr int message_label_width = 21;

struct message_row {
    const char* label; // unpadded
    technique_fn fn;
};

// Times count calls of fn with input set 0 or 1 (any other selector: no call) and returns the
// average seconds per call. Bit 0 of options: verbose.
double test(technique_fn fn, int input_set, unsigned count, unsigned options, const char* label);

// Calls fn count times with input set 0 or 1 (any other selector: no call), untimed: no counter
// reading, no line on standard error, the sink left as it is.
void warm_up(technique_fn fn, int input_set, unsigned count);

// Title, count line (verbose), the warm-up of tool (every row on both input sets, the sink silent),
// then tool.passes times: every row on input set 0 and then on input set 1, then the report with the
// note line that note prints, its cells in tool.cells. At most max_rows rows (harness.h).
void message_line_test_all(const message_row* rows, int n, void (*note)(), unsigned count, unsigned verbose,
                           const tool_options& tool = tool_options());

#endif
