#ifndef STRBENCH_TEST5_TECHNIQUES_H
#define STRBENCH_TEST5_TECHNIQUES_H

#include "message_line.h"
#include "message_techniques.h"
#include "today_techniques.h"

#include <cstdint>

// The techniques of test5: test4's line with messages of growing length. Each takes the number as a
// signed 32-bit value, as "%d" does, and builds the whole line whatever the message's length; the
// fixed arrays hold 1023 characters. The STRBENCH_HAVE_* macros name what the build found working.

#define STRBENCH_ROW(feature, label, function)                                                               \
    void function(const char* message, const char* file, unsigned line);
#include "rows.def"
#undef STRBENCH_ROW

// Every row, the streams too, takes the line number signed.
inline std::int32_t streamed_number(unsigned line) { return line_number(line); }

#endif
