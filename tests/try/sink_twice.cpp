// A row that hands its line to the sink in two pieces.
#include "strbench/technique.h"

#include <cstdio>

static void test_two_pieces(const char* message, const char* file, unsigned line) {
    char head[64];
    std::snprintf(head, sizeof head, "%s(%d) : test> ", file, static_cast<int>(line));
    dummy_puts(head);
    dummy_puts(message);
}
STRBENCH_TECHNIQUE("two pieces", test_two_pieces);
