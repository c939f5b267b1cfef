#ifndef STRBENCH_TEST4_TECHNIQUES_H
#define STRBENCH_TEST4_TECHNIQUES_H

#include "message_line.h"

// The techniques of test4: today's ways to build test1's line, beside test1's sprintf and
// CharAryStream rows. Each takes the number as a signed 32-bit value, as "%d" does. The
// STRBENCH_HAVE_* macros name what the build found working in this configuration.

void test_sprintf(const char* message, const char* file, unsigned line);
#ifdef STRBENCH_HAVE_TO_CHARS
void test_to_chars(const char* message, const char* file, unsigned line);
#endif
void test_to_string(const char* message, const char* file, unsigned line);
#ifdef STRBENCH_HAVE_STD_FORMAT
void test_std_format(const char* message, const char* file, unsigned line);
void test_std_format_to_n(const char* message, const char* file, unsigned line);
#endif
#ifdef STRBENCH_HAVE_FMT
void test_fmt_format(const char* message, const char* file, unsigned line);
void test_fmt_format_to(const char* message, const char* file, unsigned line);
#endif
#ifdef STRBENCH_HAVE_OSPANSTREAM
void test_ospanstream_local(const char* message, const char* file, unsigned line);
void test_ospanstream_static(const char* message, const char* file, unsigned line);
#endif
#ifdef STRBENCH_HAVE_ABSL
void test_absl_strcat(const char* message, const char* file, unsigned line);
void test_absl_strappend(const char* message, const char* file, unsigned line);
#endif
void test_chararystream_static(const char* message, const char* file, unsigned line);

#endif
