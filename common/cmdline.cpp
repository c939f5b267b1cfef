#include "cmdline.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

unsigned count_from_text(const char* text) {
    long n = std::strtol(text, nullptr, 0);
    // A 32-bit long saturates here; a wider one is clamped to the same limit.
    if (n > INT32_MAX)
        n = INT32_MAX;
    if (n <= 0)
        return 1;
    return static_cast<unsigned>(n);
}

void parse_command_line(int argc, char** argv, unsigned* count, unsigned* verbose) {
    *count = 1;
    *verbose = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] == '-' && arg[1] == 'c')
            *count = count_from_text(arg + 2);
        else if (std::strcmp(arg, "-v") == 0)
            *verbose = 1;
    }
}
