#include "techniques.h"

#include "counting_new.h"
#include "recording_sink.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct technique {
    const char* label;
    technique_fn fn;
};

const technique s_techniques[] = {
#define STRBENCH_ROW(feature, label, function) {label, function},
#include "rows.def"
#undef STRBENCH_ROW
};

// The rows that build a new string on every call: even the shortest line is beyond the short-string
// buffer of every library here.
bool allocates_per_call(const std::string& label) {
    return label == "std::string (+)" || label == "stringstream static";
}

// A message of length characters, newline included, in the program's pattern.
std::string message_of(unsigned length) {
    const std::string pattern = "dummy message ";
    std::string m;
    while (m.size() + 1 < length)
        m += pattern[m.size() % pattern.size()];
    return m + "\n";
}

std::string built(technique_fn fn, const std::string& message, const char* file, unsigned line) {
    recording_sink_clear();
    fn(message.c_str(), file, line);
    EXPECT_EQ(1, recording_sink_calls());
    return recording_sink_last();
}

TEST(Test5Techniques, EveryRowBuildsTheWholeLineAtEachLengthUpAndDown) {
    // The swept lengths up, then down again: a reused object that kept a longer line's tail, or
    // that is not reset, shows on the way down. 1008 makes the longest line that fits, 1023.
    const unsigned lengths[] = {8, 32, 128, 512, 1000, 1008, 1000, 512, 128, 32, 8};
    for (const technique& t : s_techniques) {
        for (unsigned length : lengths) {
            const std::string message = message_of(length);
            ASSERT_EQ(length, message.size());
            EXPECT_EQ("a.c(1) : test> " + message, built(t.fn, message, "a.c", 1))
                << t.label << " " << length;
        }
    }
}

TEST(Test5Techniques, EveryRowTakesTheNumberAsASigned32BitValue) {
    const struct {
        unsigned line;
        const char* expected;
    } cases[] = {
        {0, "f(0) : test> m\n"},
        {2147483647u, "f(2147483647) : test> m\n"},
        {2147483648u, "f(-2147483648) : test> m\n"},
        {4294967295u, "f(-1) : test> m\n"},
    };
    for (const technique& t : s_techniques) {
        for (const auto& c : cases)
            EXPECT_EQ(c.expected, built(t.fn, "m\n", "f", c.line)) << t.label << " " << c.line;
    }
}

TEST(Test5Techniques, OnlyTheRowsThatBuildANewStringAllocateOnEachCall) {
    for (const technique& t : s_techniques) {
        for (unsigned length : {8u, 32u, 128u, 512u, 1000u}) {
            const std::string message = message_of(length);
            const int allocations = allocations_per_call(t.fn, message.c_str(), "a.c", 1);
            if (allocates_per_call(t.label))
                EXPECT_LE(1, allocations) << t.label << " " << length;
            else
                EXPECT_EQ(0, allocations) << t.label << " " << length;
        }
    }
}

} // namespace
