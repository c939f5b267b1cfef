#ifndef STRBENCH_TEST4_TECHNIQUES_H
#define STRBENCH_TEST4_TECHNIQUES_H

#include "message_line.h"
#include "message_techniques.h"
#include "today_techniques.h"

#include <cstdint>

// The techniques of test4, one per row of rows.def: today's ways to build test1's line, beside
// test1's sprintf and CharAryStream rows. Each takes the number as a signed 32-bit value, as "%d"
// does. The STRBENCH_HAVE_* macros name what the build found working in this configuration.

#define STRBENCH_ROW(feature, label, function)                                                               \
    void function(const char* message, const char* file, unsigned line);
#include "rows.def"
#undef STRBENCH_ROW

// Every row, the streams too, takes the line number signed.
inline std::int32_t streamed_number(unsigned line) { return line_number(line); }

#endif
