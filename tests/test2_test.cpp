#include "test2.h"

#include "recording_sink.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const struct {
    const char* name;
    technique_fn fn;
    bool stream;
} s_techniques[] = {
    {"snprintf", test_snprintf, false},
    {"chararystream", test_chararystream, true},
    {"stringstream", test_stringstream, true},
};

std::string built(technique_fn fn, const char* file, unsigned line, double value, char mark,
                  const char* message) {
    recording_sink_clear();
    fn(file, line, value, mark, message);
    EXPECT_EQ(1, recording_sink_calls());
    return recording_sink_last();
}

TEST(Test2Techniques, BuildTheFixedLine) {
    for (const auto& t : s_techniques) {
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ("test2/test2.cpp(1234) : test (3.14159,3.14159)> dummy message\n",
                      built(t.fn, "test2/test2.cpp", 1234, 3.1415926, '>', "dummy message\n"))
                << t.name;
    }
}

TEST(Test2Techniques, EachKeepsItsOwnNumberRule) {
    const struct {
        double value;
        const char* fixed;
        const char* general;
    } cases[] = {
        {2.5, "2.50000", "2.5"},
        {3.1415926, "3.14159", "3.14159"},
        {0.0, "0.00000", "0"},
        {-1.0, "-1.00000", "-1"},
        {123456789.0, "123456789.00000", "1.23457e+08"},
        {0.000001234, "0.00000", "1.234e-06"},
    };
    for (const auto& t : s_techniques) {
        for (const auto& c : cases) {
            const std::string v = t.stream ? c.general : c.fixed;
            EXPECT_EQ("f(1) : test (" + v + "," + v + ")# m", built(t.fn, "f", 1, c.value, '#', "m"))
                << t.name << ' ' << c.value;
        }
    }
}

TEST(Test2Techniques, ShortNumbersArePaddedOnlyByTheFormat) {
    // "%7.5f" pads to seven columns; a value of six characters shows it.
    EXPECT_EQ("f(1) : test (0.50000,0.50000)> m", built(test_snprintf, "f", 1, 0.5, '>', "m"));
    EXPECT_EQ("f(1) : test (0.5,0.5)> m", built(test_chararystream, "f", 1, 0.5, '>', "m"));
}

TEST(Test2Techniques, StaticStreamsStartOverOnEveryCall) {
    for (const auto& t : s_techniques) {
        if (!t.stream)
            continue;
        built(t.fn, "a-much-longer-file-name.cpp", 4294967295u, 2.5, '>', "long message\n");
        EXPECT_EQ("f(7) : test (1,1)> m", built(t.fn, "f", 7, 1.0, '>', "m")) << t.name;
    }
}

TEST(Test2Techniques, CharAryStreamTerminatesRightBehindTheLine) {
    built(test_chararystream, "test2/test2.cpp", 1234, 3.1415926, '>', "dummy message\n");
    const char* array = recording_sink_last_pointer();
    EXPECT_EQ('\n', array[47 + 15 - 1]);
    EXPECT_EQ('\0', array[47 + 15]);
}

} // namespace
