// A file that builds with GCC only: clang stops at the #error, with this file's name and line.
#include "strbench/technique.h"

#include <cstdio>

#ifdef __clang__
#error "this technique is written for GCC"
#endif

static void test_gcc_only(const char* message, const char* file, unsigned line) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%s(%d) : test> %s", file, static_cast<int>(line), message);
    dummy_puts(buf);
}
STRBENCH_TECHNIQUE("gcc only", test_gcc_only);
