#ifndef STRBENCH_TEST1_TECHNIQUES_H
#define STRBENCH_TEST1_TECHNIQUES_H

#include "message_line.h"

// The techniques of test1, one per row of rows.def. Each builds "<file>(<line>) : test> <message>"
// and hands it to dummy_puts once per call.

#define STRBENCH_ROW(feature, label, function)                                                               \
    void function(const char* message, const char* file, unsigned line);
#include "rows.def"
#undef STRBENCH_ROW

void init_test_std_string_static();

// The streams insert the line number as they take an unsigned value.
inline unsigned streamed_number(unsigned line) { return line; }

#endif
