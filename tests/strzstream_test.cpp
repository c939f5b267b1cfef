/*
 * Checks two streams that write text into an array of fixed size: CharAryStream with an array of
 * its own, and StrzStreamT on one the caller supplies. Insertions advance a put position; strz()
 * writes the terminator there and returns the array, and more text may follow. The last element
 * stays out of the put area, so the terminator has room even after an overflow.
 */
#include "strzstream"

#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <string>

namespace {

// The array of a CharAryStream is its own; reach it through strz's result.
std::string fill(std::size_t n, char c = 'x') { return std::string(n, c); }

TEST(CharAryStream, StrzBeforeAnyInsertionGivesEmptyText) {
    CharAryStream<1024> s;
    EXPECT_STREQ("", s.strz());
}

TEST(CharAryStream, BuildsTheLineOfMixedInsertions) {
    CharAryStream<1024> s;
    s << "a.c" << '(' << 1u << ") : test> "
      << "dummy message\n";
    EXPECT_STREQ("a.c(1) : test> dummy message\n", s.strz());
    EXPECT_TRUE(s.good());
}

TEST(CharAryStream, ExactlyFullPutAreaIsKeptWholeAndStaysGood) {
    CharAryStream<1024> s;
    const std::string text = fill(1023);
    s << text.c_str();
    EXPECT_TRUE(s.good());
    char* a = s.strz();
    EXPECT_EQ(text, a);
    EXPECT_EQ('\0', a[1023]);
}

// Going even one character over sets the fail state. rewind() moves the put position back but
// leaves that state set, hence the empty text at the end.
TEST(CharAryStream, OverflowKeepsFirstCharactersAndFailsTheStream) {
    for (std::size_t n : {1024u, 1025u, 5000u}) {
        CharAryStream<1024> s;
        s << fill(n).c_str();
        EXPECT_FALSE(s.good()) << n;
        const char* a = s.strz();
        EXPECT_EQ(1023u, std::strlen(a)) << n;
        // A failed stream takes nothing more, rewound or not.
        s.rewind();
        s << "more";
        EXPECT_FALSE(s.good()) << n;
        EXPECT_STREQ("", s.strz()) << n;
    }
}

TEST(CharAryStream, OverflowBySingleCharacterInsertion) {
    CharAryStream<4> s;
    s << 'a' << 'b' << 'c';
    EXPECT_TRUE(s.good());
    s << 'd';
    EXPECT_FALSE(s.good());
    EXPECT_STREQ("abc", s.strz());
}

TEST(CharAryStream, StrzTwiceContinuesTheText) {
    CharAryStream<1024> s;
    s << "first";
    EXPECT_STREQ("first", s.strz());
    s << ", second";
    EXPECT_STREQ("first, second", s.strz());
}

TEST(CharAryStream, RewindStartsOverWithoutLeftovers) {
    CharAryStream<1024> s;
    s << "a much longer first line";
    s.strz();
    s.rewind();
    s << "short";
    EXPECT_STREQ("short", s.strz());
}

TEST(CharAryStream, RewindKeepsWidthFillAndFlags) {
    CharAryStream<1024> s;
    s << "text";
    s.width(8);
    s.fill('*');
    s.setf(std::ios::hex, std::ios::basefield);
    s.setf(std::ios::showbase);
    s.rewind();
    EXPECT_EQ(8, s.width());
    EXPECT_EQ('*', s.fill());
    EXPECT_EQ(std::ios::hex, s.flags() & std::ios::basefield);
    // 255 becomes 0xff, four characters, and the width of 8 that survived the rewind puts four
    // fill characters before it.
    s << 255u;
    EXPECT_STREQ("****0xff", s.strz());
}

TEST(CharAryStream, SeekpMovesNothingAndFailsTheStream) {
    CharAryStream<1024> s;
    s << "abc";
    EXPECT_EQ(std::streampos(-1), s.tellp());
    s.seekp(0);
    EXPECT_TRUE(s.fail());
    // The text stays where it was: seeking did not move the put position.
    EXPECT_STREQ("abc", s.strz());
    // Once the state is cleared, insertion goes on right behind "abc".
    s.clear();
    s << "d";
    EXPECT_STREQ("abcd", s.strz());
}

TEST(CharAryStream, OnlyStrzWritesTheLastElement) {
    CharAryStream<8> s;
    char* a = s.strz();
    a[7] = '#';
    // Ten characters for seven places: a to g are stored and a[7] stays untouched until strz()
    // writes the terminator there.
    s << "abcdefghij";
    EXPECT_EQ('#', a[7]);
    EXPECT_EQ("abcdefg", std::string(a, 7));
    s.strz();
    EXPECT_EQ('\0', a[7]);
}

TEST(StrzStreamT, WritesIntoTheCallersArrayAndIsItsOwnBuffer) {
    char array[16];
    std::memset(array, '.', sizeof array);
    StrzStreamT<char> s(array, 0, sizeof array);
    EXPECT_EQ(static_cast<std::streambuf*>(&s), s.rdbuf());
    s << std::setw(4) << 42 << '|';
    EXPECT_EQ(array, s.strz());
    EXPECT_STREQ("  42|", array);
    // The text takes elements 0 to 4 and the terminator element 5, so element 6 must still hold
    // the dot from memset.
    EXPECT_EQ('.', array[6]);
}

TEST(StrzStreamT, ReadsTheArrayFromTheReadOffset) {
    char array[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // Reading starts at element 2 and yields elements 2 to 6, c to g.
    StrzStreamT<char> s(array, 2, sizeof array);
    std::string word;
    s >> word;
    // The read area ends before the last element.
    EXPECT_EQ("cdefg", word);
}

} // namespace
