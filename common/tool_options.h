#ifndef STRBENCH_TOOL_OPTIONS_H
#define STRBENCH_TOOL_OPTIONS_H

#include "report.h"

// What the comparison tool asks of a run through the environment, beyond the command line. The
// defaults give the report as a user gets it.
struct tool_options {
    unsigned passes = 1;                       // STRBENCH_PASSES: whole measurements, a report after each
    cell_format cells = cell_format::standard; // STRBENCH_RESOLUTION: full for "full"
    unsigned warmup = 0;                       // STRBENCH_WARMUP: untimed calls per technique and input set
};

constexpr unsigned max_passes = 10000;
constexpr unsigned max_warmup = 100000;

// The options from the three variables' texts (nullptr: not set). A number is decimal digits only,
// larger ones give the maximum; anything else (empty, a sign, other characters) gives the default,
// as does a pass count of 0. The resolution is full for exactly "full".
tool_options tool_options_from_text(const char* passes, const char* resolution, const char* warmup);

// The same from STRBENCH_PASSES, STRBENCH_RESOLUTION and STRBENCH_WARMUP.
tool_options tool_options_from_environment();

#endif
