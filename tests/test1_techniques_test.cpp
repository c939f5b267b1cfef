/*
 * Runs the techniques listed in test1/rows.def on the same inputs and compares the line that
 * reaches the recording sink. The tests go through built(), which clears the sink, calls the
 * technique and returns the recorded text. The traits table, matched by label, tells where results
 * may differ: in the sign of large numbers and in the length a line can have. Calls are repeated
 * because some techniques reuse an object whose state could carry over.
 */
#include "techniques.h"

#include "recording_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum number_kind { signed_number, unsigned_number };
// The fixed_array rows are tested up to 1023 characters, the string_object rows beyond that too.
enum storage_kind { fixed_array, string_object };

// The label has to match the one in rows.def exactly; otherwise the technique counts as unknown
// and the checks that need its traits are skipped.
struct traits {
    const char* label;
    number_kind number;
    storage_kind storage;
};

// How each row writes the number and where it keeps the text. A row missing here takes every test
// but those that depend on these.
const traits s_traits[] = {
    {"sprintf", signed_number, fixed_array},
    {"pointer+memcpy+strlen", signed_number, fixed_array},
    {"strcpy+strcat", signed_number, fixed_array},
    {"std::string (+)", signed_number, string_object},
    {"std::string (rsv +=)", signed_number, string_object},
    {"std::string static", signed_number, string_object},
    {"WTL::CString (+)", signed_number, string_object},
    {"WTL::CString (rsv +=)", signed_number, string_object},
    {"WTL::CString Format", signed_number, string_object},
    {"stringstream local", unsigned_number, string_object},
    {"stringstream static", unsigned_number, string_object},
    {"strstream local", unsigned_number, fixed_array},
    {"strstream static", unsigned_number, fixed_array},
    {"CharAryStream local", unsigned_number, fixed_array},
    {"CharAryStream static", unsigned_number, fixed_array},
};

struct technique {
    const char* name;
    technique_fn fn;
};

// Turns each STRBENCH_ROW entry of rows.def into one initializer of the table below, dropping the
// feature argument. It must be defined before the include; a row added there is then tested here
// as well.
#define STRBENCH_ROW(feature, label, function) {label, function},
const technique s_techniques[] = {
#include "test1/rows.def"
};
#undef STRBENCH_ROW

// Compares the text, not the pointers, since equal literals need not share an address. Returns
// nullptr for a technique without traits, so callers must check.
const traits* known(const technique& t) {
    for (const traits& k : s_traits) {
        if (std::string(k.label) == t.name)
            return &k;
    }
    return nullptr;
}

// Clearing first makes the count cover this call alone: a technique that hands over its line in
// pieces, or not at all, fails here. The returned string is a copy that later calls leave alone.
std::string built(technique_fn fn, const char* message, const char* file, unsigned line) {
    recording_sink_clear();
    fn(message, file, line);
    EXPECT_EQ(1, recording_sink_calls());
    return recording_sink_last();
}

const char s_message[] = "dummy message\n";
const char s_file1[] = "abcdefghijklmnopqrstuvwxyz0123456789.tmp";

TEST(Test1Techniques, BuildTheLinesOfBothInputSets) {
    const std::string line0 = "a.c(1) : test> dummy message\n";
    const std::string line1 = "abcdefghijklmnopqrstuvwxyz0123456789.tmp(1234567890) : test> dummy message\n";
    // File name 3, number in parentheses 3, " : test> " 9 and message 14 make 29. The longer line
    // is 40 + 12 + 9 + 14 = 75.
    ASSERT_EQ(29u, line0.size());
    ASSERT_EQ(75u, line1.size());
    for (const technique& t : s_techniques) {
        // Twice each, so that the reused objects are seen from a second call on.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(line0, built(t.fn, s_message, "a.c", 1)) << t.name;
            EXPECT_EQ(line1, built(t.fn, s_message, s_file1, 1234567890u)) << t.name;
        }
    }
}

TEST(Test1Techniques, NumbersThatDifferByTechnique) {
    for (const technique& t : s_techniques) {
        EXPECT_EQ("f(0) : test> m", built(t.fn, "m", "f", 0)) << t.name;
        // The largest value that reads the same as signed and unsigned 32-bit, so one expectation
        // fits all rows.
        EXPECT_EQ("f(2147483647) : test> m", built(t.fn, "m", "f", 2147483647u)) << t.name;
        // Through "%d" and the _ltoa conversion the number is a signed 32-bit value; the streams
        // insert it unsigned.
        const traits* k = known(t);
        if (k == nullptr)
            continue;
        const bool is_signed = k->number == signed_number;
        const char* top = is_signed ? "f(-1) : test> m" : "f(4294967295) : test> m";
        EXPECT_EQ(top, built(t.fn, "m", "f", 4294967295u)) << t.name;
        const char* low = is_signed ? "f(-2147483648) : test> m" : "f(2147483648) : test> m";
        EXPECT_EQ(low, built(t.fn, "m", "f", 2147483648u)) << t.name;
    }
}

TEST(Test1Techniques, EmptyMessageAndFileNameAddNothing) {
    for (const technique& t : s_techniques) {
        EXPECT_EQ("(7) : test> dummy message\n", built(t.fn, s_message, "", 7)) << t.name;
        EXPECT_EQ("a.c(7) : test> ", built(t.fn, "", "a.c", 7)) << t.name;
        EXPECT_EQ("(7) : test> ", built(t.fn, "", "", 7)) << t.name;
    }
}

TEST(Test1Techniques, ShorterLineAfterLongerLeavesNothingBehind) {
    for (const technique& t : s_techniques) {
        // The 75-character line goes first so that leftovers in a reused buffer would show behind
        // the 16 characters of the next.
        built(t.fn, s_message, s_file1, 1234567890u);
        EXPECT_EQ("a.c(1) : test> x", built(t.fn, "x", "a.c", 1)) << t.name;
    }
}

TEST(Test1Techniques, StringObjectsBuildLinesBeyond1024Characters) {
    const std::string file(1500, 'f');
    const std::string message(700, 'm');
    // 1500 + 13 + 700 = 2213 characters.
    const std::string expected = file + "(99) : test> " + message;
    for (const technique& t : s_techniques) {
        if (known(t) == nullptr || known(t)->storage != string_object)
            continue;
        // Twice: the reused string keeps the larger capacity and still builds the whole line.
        EXPECT_EQ(expected, built(t.fn, message.c_str(), file.c_str(), 99)) << t.name;
        EXPECT_EQ(expected, built(t.fn, message.c_str(), file.c_str(), 99)) << t.name;
        EXPECT_EQ("a.c(1) : test> x", built(t.fn, "x", "a.c", 1)) << t.name;
    }
}

TEST(Test1Techniques, FixedArraysTakeLinesUpTo1023Characters) {
    // The 14 is the rest of the line: 3 for "(1)", 9 for " : test> " and 2 for the message. With
    // its terminator the line takes exactly 1024 characters.
    const std::string file(1023 - 14, 'f');
    const std::string expected = file + "(1) : test> m\n";
    ASSERT_EQ(1023u, expected.size());
    for (const technique& t : s_techniques)
        EXPECT_EQ(expected, built(t.fn, "m\n", file.c_str(), 1)) << t.name;
}

TEST(Test1Techniques, CharAryStreamLocalCutsLongLinesTo1023Characters) {
    const std::string file(1100, 'f');
    // The file name alone overfills the array, so neither number nor message gets in.
    EXPECT_EQ(std::string(1023, 'f'), built(test_chararystream_local, s_message, file.c_str(), 1));
    // A new object on every call: the next line is whole again.
    EXPECT_EQ("a.c(1) : test> x", built(test_chararystream_local, "x", "a.c", 1));
}

TEST(Test1Techniques, StaticStreamsHandOverTheirOwnStorage) {
    // The strstream and CharAryStream rows hand over the array they wrote, not a copy.
    built(test_chararystream_static, "x", "a.c", 1);
    // Just the address is kept for comparison; getting it again from the second call means the
    // same storage was handed over.
    const char* first = recording_sink_last_pointer();
    built(test_chararystream_static, "y", "b.c", 2);
    EXPECT_EQ(first, recording_sink_last_pointer());
    built(test_strstream_static, "x", "a.c", 1);
    first = recording_sink_last_pointer();
    built(test_strstream_static, "y", "b.c", 2);
    EXPECT_EQ(first, recording_sink_last_pointer());
}

} // namespace
