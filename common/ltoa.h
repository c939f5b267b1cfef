#ifndef STRBENCH_LTOA_H
#define STRBENCH_LTOA_H

#include <cstdint>

// Decimal text of value taken as a signed 32-bit number, minus sign when negative, NUL-terminated:
// what _ltoa(value, out, 10) writes on a 32-bit Windows runtime. out must hold 12 characters.
#ifdef _WIN32
#include <stdlib.h>
inline char* ltoa_dec(std::int32_t value, char* out) { return _ltoa(value, out, 10); }
#else
char* ltoa_dec(std::int32_t value, char* out);
#endif

#endif
