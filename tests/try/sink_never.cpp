// Rows that hand the sink no line: one forgets to, one throws first.
#include "strbench/technique.h"

#include <cstdio>
#include <stdexcept>

static char s_line[1024];

// The finished line stays in s_line and the function returns normally, so nothing but the missing
// hand-over gives it away.
static void test_forgotten(const char* message, const char* file, unsigned line) {
    std::snprintf(s_line, sizeof s_line, "%s(%d) : test> %s", file, static_cast<int>(line), message);
}
STRBENCH_TECHNIQUE("forgotten", test_forgotten);

static void test_throws(const char* message, const char* file, unsigned line) {
    if (line > 1000)
        throw std::length_error("no room for a ten-digit line number");
    std::snprintf(s_line, sizeof s_line, "%s(%d) : test> %s", file, static_cast<int>(line), message);
    dummy_puts(s_line);
}
STRBENCH_TECHNIQUE("throws", test_throws);
