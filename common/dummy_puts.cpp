/*
 * Prints each line it is handed, or drops it while the mode is 0, as it is at start.
 */
#include "dummy_puts.h"

#include <cstdio>

static int s_dummy_puts_mode;

void dummy_puts(const char* line) {
    if (s_dummy_puts_mode == 0)
        return;
    std::printf("%s", line);
}

void dummy_puts_set_mode(int mode) { s_dummy_puts_mode = mode; }
