#include "sweep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

int s_calls;
const char* s_last_message;
std::string s_last_file;
unsigned s_last_line;

void counting_technique(const char* message, const char* file, unsigned line) {
    ++s_calls;
    s_last_message = message;
    s_last_file = file;
    s_last_line = line;
}

void reset() {
    s_calls = 0;
    s_last_message = nullptr;
    s_last_file.clear();
    s_last_line = 0;
}

TEST(Sweep, MessagesHaveTheFiveLengthsNewlineIncluded) {
    const unsigned expected[] = {8, 32, 128, 512, 1000};
    for (int set = 0; set < sweep_sets; ++set) {
        EXPECT_EQ(expected[set], sweep_lengths[set]);
        const std::string m = sweep_message(set);
        ASSERT_EQ(expected[set], m.size()) << set;
        EXPECT_EQ('\n', m.back()) << set;
        EXPECT_EQ(m.size() - 1, m.find('\n')) << set;
    }
    EXPECT_EQ("dummy m\n", std::string(sweep_message(0)));
    EXPECT_EQ("dummy message dummy message dum\n", std::string(sweep_message(1)));
    // Each message starts the next one: one text, cut at each length.
    for (int set = 1; set < sweep_sets; ++set)
        EXPECT_EQ(0, std::strncmp(sweep_message(set - 1), sweep_message(set), sweep_lengths[set - 1] - 1))
            << set;
    // The longest line fits the 1023 characters of the fixed arrays.
    EXPECT_GE(1023u, std::strlen(sweep_file) + 3 + 10 + sweep_lengths[sweep_sets - 1]);
}

TEST(Sweep, InputSetSelectorChoosesTheMessageTheFileAndLineStay) {
    for (int set = 0; set < sweep_sets; ++set) {
        reset();
        test(counting_technique, set, 3, 0, "x");
        EXPECT_EQ(3, s_calls) << set;
        EXPECT_EQ(sweep_message(set), s_last_message) << set;
        EXPECT_EQ("a.c", s_last_file);
        EXPECT_EQ(1u, s_last_line);
    }
    for (int selector : {5, -1, 100}) {
        reset();
        EXPECT_EQ(nullptr, sweep_message(selector));
        test(counting_technique, selector, 5, 0, "x");
        EXPECT_EQ(0, s_calls) << selector;
    }
}

} // namespace
