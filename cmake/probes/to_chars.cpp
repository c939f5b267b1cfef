// std::to_chars writes a signed 32-bit value as test4's rows print it.
#include <charconv>
#include <cstdint>
#include <cstring>

int main() {
    char text[16];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, std::int32_t(-1234567890));
    if (r.ec != std::errc())
        return 1;
    *r.ptr = '\0';
    return std::strcmp(text, "-1234567890") == 0 ? 0 : 1;
}
