/*
 * Compares ltoa_dec's text, return value and extent of writing over zero, both signs and the two
 * ends of the 32-bit range.
 */
#include "ltoa.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(LtoaDec, SignedDecimalText) {
    const struct {
        std::int32_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {9, "9"},
        {10, "10"},
        {1234567890, "1234567890"},
        {2147483647, "2147483647"},
        {-1, "-1"},
        {-10, "-10"},
        {INT32_MIN, "-2147483648"},
    };
    for (const auto& c : cases) {
        char out[32];
        // The filler makes a write past the NUL visible.
        std::memset(out, '#', sizeof out);
        // Compares pointers: the function must return the buffer it was given.
        EXPECT_EQ(out, ltoa_dec(c.value, out));
        EXPECT_STREQ(c.text, out);
        // Nothing written behind the NUL.
        EXPECT_EQ('#', out[std::strlen(c.text) + 1]);
    }
}

} // namespace
