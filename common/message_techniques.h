#ifndef STRBENCH_MESSAGE_TECHNIQUES_H
#define STRBENCH_MESSAGE_TECHNIQUES_H

#include "dummy_puts.h"

#include <cstdint>

// What the techniques of test1 and test4 share.

// The line number as "%d" and _ltoa take it: a signed 32-bit value.
inline std::int32_t line_number(unsigned line) { return static_cast<std::int32_t>(line); }

// The inserts of the stream techniques, in line order; the "(" goes in as one character.
template <class Stream, class Number>
void insert_line(Stream& s, const char* message, const char* file, Number line) {
    s << file << '(' << line << ") : test> " << message;
}

#endif
