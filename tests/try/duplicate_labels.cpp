// Right lines under labels that are taken: one by the suite's baseline, one by a row of another file.
#include "strbench/technique.h"

#include <cstdio>

static void test_copy(const char* message, const char* file, unsigned line) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%s(%d) : test> %s", file, static_cast<int>(line), message);
    dummy_puts(buf);
}
STRBENCH_TECHNIQUE("sprintf", test_copy);
STRBENCH_TECHNIQUE("short buffer", test_copy);
