// Rows that build sprintf's line, in three styles: the try programs measure them in this order.
#include "strbench/technique.h"

#include <cstdio>
#include <cstring>
#include <string>

static void test_snprintf_copy(const char* message, const char* file, unsigned line) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%s(%d) : test> %s", file, static_cast<int>(line), message);
    dummy_puts(buf);
}
STRBENCH_TECHNIQUE("snprintf copy", test_snprintf_copy);

namespace mine {

// Reused storage, grown to the longest line once.
static std::string s_line;

void test_string_append(const char* message, const char* file, unsigned line) {
    s_line.clear();
    s_line += file;
    s_line += '(';
    s_line += std::to_string(static_cast<int>(line));
    s_line += ") : test> ";
    s_line += message;
    dummy_puts(s_line.c_str());
}

} // namespace mine

STRBENCH_TECHNIQUE("string append", mine::test_string_append);

// A technique may be registered under several labels; each is a row of its own.
STRBENCH_TECHNIQUE("snprintf again", test_snprintf_copy);
