// Rows whose lines differ from sprintf's, each where the check finds it first.
#include "strbench/technique.h"

#include <cstdio>
#include <cstring>

// A byte outside ASCII in place of the colon: the first line already differs, at byte 7.
static void test_section_sign(const char* message, const char* file, unsigned line) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%s(%d) \xa7 test> %s", file, static_cast<int>(line), message);
    dummy_puts(buf);
}
STRBENCH_TECHNIQUE("section sign", test_section_sign);

// Too small a buffer: right up to test5's 128-byte message, cut at 255 characters on its 512-byte one.
static void test_short_buffer(const char* message, const char* file, unsigned line) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s(%d) : test> %s", file, static_cast<int>(line), message);
    dummy_puts(buf);
}
STRBENCH_TECHNIQUE("short buffer", test_short_buffer);

// An arena that is never reset: each line takes its room from what is left, and once the arena runs
// short the line is cut. Every input set's first call fits; the second round's first call does not.
static char s_arena[2048];
static std::size_t s_used;

static void test_arena(const char* message, const char* file, unsigned line) {
    if (s_used > sizeof s_arena - 1)
        s_used = sizeof s_arena - 1;
    char* const p = s_arena + s_used;
    const std::size_t room = sizeof s_arena - s_used;
    const int n = std::snprintf(p, room, "%s(%d) : test> %s", file, static_cast<int>(line), message);
    const std::size_t written = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
    s_used += written + 1;
    dummy_puts(p);
}
STRBENCH_TECHNIQUE("arena", test_arena);
