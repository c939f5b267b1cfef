#ifndef STRBENCH_TRY_CHECK_SINK_H
#define STRBENCH_TRY_CHECK_SINK_H

// The dummy_puts of the line check: counts the calls and keeps the first two lines handed over,
// without allocating.

#include <cstddef>

// Each kept line holds this many characters at most; its length is counted whole.
constexpr std::size_t check_sink_capacity = 4096;

void check_sink_clear();
// The calls since check_sink_clear.
int check_sink_calls();
// Whether call i (0 or 1) handed a null pointer.
bool check_sink_null(int i);
// The text of call i (0 or 1), at most check_sink_capacity characters, NUL-terminated, and its whole
// length.
const char* check_sink_line(int i);
std::size_t check_sink_length(int i);

#endif
