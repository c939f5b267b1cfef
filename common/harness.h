#ifndef STRBENCH_HARNESS_H
#define STRBENCH_HARNESS_H

#include "tool_options.h"

// Each program's driver: writes the title, times every technique and prints the report, with what
// the tool asks for in tool (the defaults: one pass, no warm-up, cells of three decimals).
void test_all(unsigned count, unsigned verbose, const tool_options& tool);

// The most rows a program's report holds; the drivers keep their averages in arrays this long.
constexpr int max_rows = 32;

#endif
