// An example technique file: `./strbench try docs/example-technique.cpp` measures it beside sprintf
// and the suite's fastest rows (docs/try.md). The line is built into a buffer its caller provides,
// the number through a hand-rolled conversion, each piece copied once with memcpy.
#include "strbench/technique.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Writes value's decimal digits at p, as "%d" prints them, and returns the end; 11 characters at
// most.
static char* put_int(char* p, std::int32_t value) {
    std::uint32_t rest = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *p++ = '-';
        rest = 0u - rest;
    }
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    while (n > 0)
        *p++ = digits[--n];
    return p;
}

// Copies what fits of the n characters at s to p, up to end; returns the new end of the text.
static char* put(char* p, char* end, const char* s, std::size_t n) {
    const std::size_t room = static_cast<std::size_t>(end - p);
    if (n > room)
        n = room;
    std::memcpy(p, s, n);
    return p + n;
}

// Builds "<file>(<line>) : test> <message>" into buf of size characters (at least 1), cut where it
// does not fit as snprintf cuts it, and NUL-terminated. Returns the length written.
static std::size_t build_line(char* buf, std::size_t size, const char* message, const char* file,
                              unsigned line) {
    char number[12];
    const char* const number_end = put_int(number, static_cast<std::int32_t>(line));
    char* const end = buf + size - 1;
    char* p = put(buf, end, file, std::strlen(file));
    p = put(p, end, "(", 1);
    p = put(p, end, number, static_cast<std::size_t>(number_end - number));
    p = put(p, end, ") : test> ", 10);
    p = put(p, end, message, std::strlen(message));
    *p = '\0';
    return static_cast<std::size_t>(p - buf);
}

// The technique: a local buffer handed to build_line, then the line to the sink, once.
static void test_digits_memcpy(const char* message, const char* file, unsigned line) {
    char buf[1024];
    build_line(buf, sizeof buf, message, file, line);
    dummy_puts(buf);
}
STRBENCH_TECHNIQUE("digits+memcpy", test_digits_memcpy);
