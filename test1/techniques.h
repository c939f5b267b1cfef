#ifndef STRBENCH_TEST1_TECHNIQUES_H
#define STRBENCH_TEST1_TECHNIQUES_H

#include "message_line.h"

// The techniques of test1, one per row of rows.def. Each builds "<file>(<line>) : test> <message>"
// and hands it to dummy_puts once per call.

#include "row_declarations.h"

void init_test_std_string_static();

// The streams insert the line number as they take an unsigned value.
inline unsigned streamed_number(unsigned line) { return line; }

#endif
