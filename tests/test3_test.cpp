#include "test3.h"

#include "recording_sink.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string built(technique_fn fn, const char* file, unsigned line, unsigned long long value) {
    recording_sink_clear();
    fn(file, line, value);
    EXPECT_EQ(1, recording_sink_calls());
    return recording_sink_last();
}

const char s_printed[] = "abcdefghijk.lmn         (    123456) : test 0x0000ffffff11ff\n";
const char s_streamed[] = "abcdefghijk.lmn         (    123456) : test 00000xffffff11ff\n";

TEST(Test3Techniques, BuildTheFixedLineOnEveryCall) {
    ASSERT_EQ(61u, std::string(s_printed).size());
    // Every call: the previous one left fill '0', hexadecimal and the base prefix in the streams.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(s_printed, built(test_sprintf, "abcdefghijk.lmn", 123456, 0x000000FFFFFF11FFull));
        EXPECT_EQ(s_streamed, built(test_chararystream, "abcdefghijk.lmn", 123456, 0x000000FFFFFF11FFull));
        EXPECT_EQ(s_streamed, built(test_stringstream, "abcdefghijk.lmn", 123456, 0x000000FFFFFF11FFull));
    }
}

TEST(Test3Techniques, FieldsAtTheirLimits) {
    const struct {
        const char* file;
        unsigned line;
        unsigned long long value;
        const char* printed;
        const char* streamed;
    } cases[] = {
        // All 64 bits of the value; a file name longer than its field is not cut.
        {"a-file-name-of-thirty-characters", 4294967295u, 0xFFFFFFFFFFFFFFFFull,
         "a-file-name-of-thirty-characters(        -1) : test 0xffffffffffffffff\n",
         "a-file-name-of-thirty-characters(4294967295) : test 0xffffffffffffffff\n"},
        {"", 0, 1, "                        (         0) : test 0x00000000000001\n",
         "                        (         0) : test 00000000000000x1\n"},
        // Zero gets no prefix from either rule.
        {"f", 7, 0, "f                       (         7) : test 0000000000000000\n",
         "f                       (         7) : test 0000000000000000\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.printed, built(test_sprintf, c.file, c.line, c.value)) << c.file;
        EXPECT_EQ(c.streamed, built(test_chararystream, c.file, c.line, c.value)) << c.file;
        EXPECT_EQ(c.streamed, built(test_stringstream, c.file, c.line, c.value)) << c.file;
    }
}

TEST(Test3Techniques, CharAryStreamTerminatesAtIndex61) {
    built(test_chararystream, "abcdefghijk.lmn", 123456, 0x000000FFFFFF11FFull);
    const char* array = recording_sink_last_pointer();
    EXPECT_EQ('\n', array[60]);
    EXPECT_EQ('\0', array[61]);
}

} // namespace
