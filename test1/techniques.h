#ifndef STRBENCH_TEST1_TECHNIQUES_H
#define STRBENCH_TEST1_TECHNIQUES_H

#include "message_line.h"

// The techniques of test1. Each builds "<file>(<line>) : test> <message>" and hands it to
// dummy_puts once per call.

void test_sprintf(const char* message, const char* file, unsigned line);
void test_memcpy(const char* message, const char* file, unsigned line);
void test_strcat(const char* message, const char* file, unsigned line);

void init_test_std_string_static();
void test_std_string(const char* message, const char* file, unsigned line);
void test_std_string_rsv(const char* message, const char* file, unsigned line);
void test_std_string_static(const char* message, const char* file, unsigned line);

#ifdef STRBENCH_CSTRING
void test_cstring(const char* message, const char* file, unsigned line);
void test_cstring_rsv(const char* message, const char* file, unsigned line);
void test_cstring_format(const char* message, const char* file, unsigned line);
#endif

void test_stringstream_local(const char* message, const char* file, unsigned line);
void test_stringstream_static(const char* message, const char* file, unsigned line);
void test_strstream_local(const char* message, const char* file, unsigned line);
void test_strstream_static(const char* message, const char* file, unsigned line);
void test_chararystream_local(const char* message, const char* file, unsigned line);
void test_chararystream_static(const char* message, const char* file, unsigned line);

#endif
