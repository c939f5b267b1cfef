#ifndef STRBENCH_TODAY_TECHNIQUES_H
#define STRBENCH_TODAY_TECHNIQUES_H

#include "message_techniques.h"

#include <cstdint>

// The rows of today's libraries that test4 and test5 share (common/today_techniques.cpp), each
// behind the STRBENCH_HAVE_* macro of the probe that found it working.

// Every row of test4 and test5, the streams too, takes the line number signed, as "%d" does.
inline std::int32_t streamed_number(unsigned line) { return line_number(line); }

// The size of their fixed arrays: 1023 characters and the NUL.
constexpr int today_array_size = 1024;

#ifdef STRBENCH_HAVE_TO_CHARS
void test_to_chars(const char* message, const char* file, unsigned line);
#endif
#ifdef STRBENCH_HAVE_STD_FORMAT
void test_std_format_to_n(const char* message, const char* file, unsigned line);
#endif
#ifdef STRBENCH_HAVE_FMT
void test_fmt_format_to(const char* message, const char* file, unsigned line);
#endif
#ifdef STRBENCH_HAVE_OSPANSTREAM
void test_ospanstream_static(const char* message, const char* file, unsigned line);
#endif
#ifdef STRBENCH_HAVE_ABSL
void test_absl_strappend(const char* message, const char* file, unsigned line);
#endif

#endif
