#include "ltoa.h"

#ifndef _WIN32
char* ltoa_dec(std::int32_t value, char* out) {
    char digits[10];
    int n = 0;
    // Magnitude in unsigned arithmetic, so that the most negative value needs no special case.
    std::uint32_t u = static_cast<std::uint32_t>(value);
    if (value < 0)
        u = 0u - u;
    do {
        digits[n++] = static_cast<char>('0' + u % 10u);
        u /= 10u;
    } while (u != 0);
    char* p = out;
    if (value < 0)
        *p++ = '-';
    while (n > 0)
        *p++ = digits[--n];
    *p = '\0';
    return out;
}
#endif
