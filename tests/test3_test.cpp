/*
 * Checks the exact text of three formatting techniques, and the batch runners by counting. The
 * helper built() empties the recording sink, calls a technique once, requires exactly one
 * hand-over and returns the recorded text for comparison with a literal. The batch test swaps the
 * technique for a tallying function and the clock for fake ticks, so calls and counter readings
 * become whole numbers that can be compared.
 */
#include "test3.h"

#include "fake_ticks.h"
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

// The value field is 16 wide and 0xffffff11ff has ten digits. test_sprintf puts the four padding
// zeros between prefix and digits, while the streams put them in front of the prefix, so the two
// families need separate literals.
const char s_printed[] = "abcdefghijk.lmn         (    123456) : test 0x0000ffffff11ff\n";
const char s_streamed[] = "abcdefghijk.lmn         (    123456) : test 00000xffffff11ff\n";

TEST(Test3Techniques, BuildTheFixedLineOnEveryCall) {
    // 24 characters of name, 12 of bracketed number, 8 of fixed text, 16 of value and the newline
    // make 61.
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

int s_calls;
std::string s_inputs;

void tallied_technique(const char* file, unsigned line, unsigned long long value) {
    ++s_calls;
    s_inputs = std::string(file) + ' ' + std::to_string(line) + ' ' + std::to_string(value);
}

TEST(Test3Batch, WarmUpMakesTheBatchsCallsWithoutReadingTheCounter) {
    const struct {
        bool warm_up;
        // Two readings are expected for a count of 4 as for 1: the counter is read around the
        // whole batch, not around single calls.
        unsigned count;
        int readings;
    } cases[] = {{true, 4, 0}, {true, 1, 0}, {false, 4, 2}, {false, 1, 2}};
    for (const auto& c : cases) {
        s_calls = 0;
        s_inputs.clear();
        fake_ticks_set(0, 1);
        if (c.warm_up)
            warm_up(tallied_technique, c.count);
        else
            test(tallied_technique, c.count, 0, "x");
        EXPECT_EQ(static_cast<int>(c.count), s_calls) << c.warm_up << ' ' << c.count;
        EXPECT_EQ(c.readings, fake_ticks_readings()) << c.warm_up << ' ' << c.count;
        // 1099511566847 is 0xFFFFFF11FF in decimal, so both runners must pass the fixed line's
        // inputs.
        EXPECT_EQ("abcdefghijk.lmn 123456 1099511566847", s_inputs) << c.warm_up << ' ' << c.count;
    }
}

} // namespace
