/*
 * Runs the table of techniques built from test4/rows.def through the same inputs and compares each
 * recorded line with the expected text. A second table, s_traits, says by label where a row keeps
 * its text, and that decides which of the length, allocation and pointer tests apply to it. Rows
 * without an entry there still take the general tests. State is shared between tests, because some
 * rows reuse a static stream or string from call to call. The order of the tests therefore
 * matters: the one that overfills the static streams has to stay last.
 */
#include "techniques.h"

#include "counting_new.h"
#include "recording_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The kind sets the expected behaviour: the two array kinds cut a line at 1023 characters, the two
// string kinds grow, and new_string is the one kind expected to allocate on each call.
enum storage_kind { local_array, static_array, new_string, reused_string };

struct traits {
    const char* label;
    storage_kind storage;
};

// Where each row keeps the text. A row missing here takes every test but those that depend on it.
const traits s_traits[] = {
    {"sprintf", local_array},
    {"to_chars+memcpy", local_array},
    {"std::to_string (+)", new_string},
    {"std::format", new_string},
    {"std::format_to_n", local_array},
    {"fmt::format", new_string},
    {"fmt::format_to", reused_string},
    {"ospanstream local", local_array},
    {"ospanstream static", static_array},
    {"absl::StrCat", new_string},
    {"absl::StrAppend", reused_string},
    {"CharAryStream static", static_array},
};

struct technique {
    const char* name;
    technique_fn fn;
};

// The rows this configuration builds.
#define STRBENCH_ROW(feature, label, function) {label, function},
// The rows come from the included list through STRBENCH_ROW, so a technique added there is tested
// here without further edits.
const technique s_techniques[] = {
#include "test4/rows.def"
};
#undef STRBENCH_ROW

// Finds the entry by comparing label text, so a label changed in one table alone silently turns
// its row into one without traits. Callers have to handle nullptr.
const traits* known(const technique& t) {
    for (const traits& k : s_traits) {
        if (std::string(k.label) == t.name)
            return &k;
    }
    return nullptr;
}

// False for a row without traits, whatever kind is asked for. Hence "not fixed" does not imply
// "grows", and a test that skips fixed rows must also check known().
bool is(const technique& t, storage_kind storage) {
    return known(t) != nullptr && known(t)->storage == storage;
}

bool fixed(const technique& t) { return is(t, local_array) || is(t, static_array); }

// Clearing before the call keeps earlier hand-overs out of the count, so a row that calls the sink
// twice, or not at all, fails here as well as in the text comparison.
std::string built(technique_fn fn, const char* message, const char* file, unsigned line) {
    recording_sink_clear();
    fn(message, file, line);
    EXPECT_EQ(1, recording_sink_calls());
    return recording_sink_last();
}

const char s_message[] = "dummy message\n";
const char s_file1[] = "abcdefghijklmnopqrstuvwxyz0123456789.tmp";

TEST(Test4Techniques, BuildTheLinesOfBothInputSets) {
    const std::string line0 = "a.c(1) : test> dummy message\n";
    const std::string line1 = "abcdefghijklmnopqrstuvwxyz0123456789.tmp(1234567890) : test> dummy message\n";
    for (const technique& t : s_techniques) {
        // Twice each, so that the reused objects are seen from a second call on.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(line0, built(t.fn, s_message, "a.c", 1)) << t.name;
            EXPECT_EQ(line1, built(t.fn, s_message, s_file1, 1234567890u)) << t.name;
        }
    }
}

// The parameter is unsigned but the text is that of a 32-bit int: 2147483647 is the last value
// printed unchanged, 2147483648 wraps to -2147483648 and 4294967295 to -1.
TEST(Test4Techniques, EveryRowTakesTheNumberAsASigned32BitValue) {
    const struct {
        unsigned line;
        const char* expected;
    } cases[] = {
        {0, "f(0) : test> m"},
        {2147483647u, "f(2147483647) : test> m"},
        {2147483648u, "f(-2147483648) : test> m"},
        {4294967295u, "f(-1) : test> m"},
    };
    for (const technique& t : s_techniques) {
        for (const auto& c : cases)
            EXPECT_EQ(c.expected, built(t.fn, "m", "f", c.line)) << t.name << " " << c.line;
    }
}

TEST(Test4Techniques, EmptyPiecesAndShorterLinesLeaveNothingBehind) {
    for (const technique& t : s_techniques) {
        EXPECT_EQ("(7) : test> ", built(t.fn, "", "", 7)) << t.name;
        // This 75-character line is built for its effect on reused storage. If a row failed to
        // reset or terminate its text, the 16-character line built next would show the remainder.
        built(t.fn, s_message, s_file1, 1234567890u);
        EXPECT_EQ("a.c(1) : test> x", built(t.fn, "x", "a.c", 1)) << t.name;
    }
}

TEST(Test4Techniques, FixedArraysTakeLinesUpTo1023Characters) {
    // The rest of the line, "(1) : test> m\n", has 14 characters, so a name of 1009 gives exactly
    // 1023, which with the terminator fills 1024 bytes.
    const std::string file(1023 - 14, 'f');
    const std::string expected = file + "(1) : test> m\n";
    ASSERT_EQ(1023u, expected.size());
    for (const technique& t : s_techniques)
        EXPECT_EQ(expected, built(t.fn, "m\n", file.c_str(), 1)) << t.name;
}

TEST(Test4Techniques, StringsBuildLinesBeyond1024Characters) {
    const std::string file(1500, 'f');
    const std::string message(700, 'm');
    const std::string expected = file + "(99) : test> " + message;
    for (const technique& t : s_techniques) {
        // Fixed arrays would cut this line of 2213 characters, and for a row without traits the
        // outcome is not known, so both are left out.
        if (known(t) == nullptr || fixed(t))
            continue;
        EXPECT_EQ(expected, built(t.fn, message.c_str(), file.c_str(), 99)) << t.name;
        EXPECT_EQ("a.c(1) : test> x", built(t.fn, "x", "a.c", 1)) << t.name;
    }
}

TEST(Test4Techniques, LocalArraysCutLongLinesTo1023Characters) {
    // The number and the texts after it fall at the cut, each in another row's way of writing.
    const std::string file(1020, 'f');
    // 1020 characters of name leave room for three more: the bracket and the first two digits of
    // 12345. The second case below cuts inside the name itself, at 1023 of 1100.
    const std::string cut = file + "(12";
    for (const technique& t : s_techniques) {
        // Static arrays are left to the last test, since a cut would spoil their streams for the
        // tests in between.
        if (!is(t, local_array))
            continue;
        EXPECT_EQ(cut, built(t.fn, s_message, file.c_str(), 12345)) << t.name;
        EXPECT_EQ(std::string(1023, 'g'), built(t.fn, s_message, std::string(1100, 'g').c_str(), 1))
            << t.name;
        EXPECT_EQ("a.c(1) : test> x", built(t.fn, "x", "a.c", 1)) << t.name;
    }
}

TEST(Test4Techniques, WhatAllocatesOnEachCall) {
    // 994 characters of name, 12 of "(1) : test> " and 14 of message make 1020, just short of the
    // cut, so the fixed arrays are measured on a whole line.
    const std::string long_file(1024 - 30, 'f');
    for (const technique& t : s_techniques) {
        const int short_line = allocations_per_call(t.fn, s_message, "a.c", 1);
        const int long_line = allocations_per_call(t.fn, s_message, s_file1, 1234567890u);
        const int longest = allocations_per_call(t.fn, s_message, long_file.c_str(), 1);
        if (known(t) == nullptr)
            continue;
        if (is(t, new_string)) {
            // Even the 29-character line is beyond every library's short-string buffer here.
            EXPECT_LE(1, short_line) << t.name;
            EXPECT_LE(1, long_line) << t.name;
            EXPECT_LE(1, longest) << t.name;
        } else {
            EXPECT_EQ(0, short_line) << t.name;
            EXPECT_EQ(0, long_line) << t.name;
            EXPECT_EQ(0, longest) << t.name;
        }
    }
}

TEST(Test4Techniques, StaticStreamsHandOverTheirOwnArray) {
    for (const technique& t : s_techniques) {
        if (!is(t, static_array))
            continue;
        built(t.fn, "x", "a.c", 1);
        const char* first = recording_sink_last_pointer();
        built(t.fn, "y", "b.c", 2);
        // Compares addresses, not text: two different lines must arrive from the same array, which
        // shows that the stream's own storage is handed over without a copy.
        EXPECT_EQ(first, recording_sink_last_pointer()) << t.name;
    }
}

// Last: a cut leaves a static stream failed, as the reset keeps the stream state.
TEST(Test4Techniques, StaticStreamsCutLongLinesTo1023Characters) {
    const std::string file(1100, 'f');
    for (const technique& t : s_techniques) {
        if (!is(t, static_array))
            continue;
        EXPECT_EQ(std::string(1023, 'f'), built(t.fn, s_message, file.c_str(), 1)) << t.name;
    }
}

} // namespace
