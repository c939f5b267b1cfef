/*
 * Exercises CString through its public operations: construction, copy, move, concatenation, append
 * in place, direct buffer access and formatting. A test drives strings through an operation and
 * hands the result to ExpectText with the expected text, in places a std::string built up beside
 * it. GetAllocLength and the address of the text then show whether storage was shared, moved,
 * reused or grown. Expected text for formatting comes from the C runtime through Snprintf where it
 * fits that helper's buffer. The tests share no strings, but one of them sets the process-wide
 * locale.
 */
#include "wtl_cstring.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

using WTL::CString;

namespace {

// The C runtime's rendering of the same format and arguments (short results only).
template <typename... Args> std::string Snprintf(const char* format, Args... args) {
    char buf[512];
    // snprintf returns the length the whole result needs, so n >= sizeof buf means the text was
    // cut; the test is then marked failed, though the cut text is still returned.
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    EXPECT_TRUE(n >= 0 && n < static_cast<int>(sizeof buf));
    return n < 0 ? std::string() : std::string(buf);
}

// The length is compared separately because the std::string built from the pointer ends at the
// first NUL. ASSERT_NE leaves this helper on a null pointer, before std::string could read it, but
// the calling test goes on.
void ExpectText(const CString& s, const std::string& expected) {
    EXPECT_EQ(s.GetLength(), static_cast<int>(expected.size()));
    ASSERT_NE(static_cast<const char*>(s), nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(s)), expected);
}

} // namespace

TEST(CStringConstruct, EmptyObjectsShareStaticTextWithoutStorage) {
    const CString a;
    const CString b("");
    const CString c(static_cast<const char*>(nullptr));
    const CString d(a);
    for (const CString* s : {&a, &b, &c, &d}) {
        ExpectText(*s, "");
        EXPECT_EQ(s->GetAllocLength(), 0);
        // Compares addresses, not text: all four ways of making an empty string must end at the
        // same static terminator.
        EXPECT_EQ(static_cast<const char*>(*s), static_cast<const char*>(a));
    }
}

TEST(CStringConstruct, FromTextCopiesIt) {
    char text[] = "hello world";
    const CString s(text);
    // Changing the array after construction would show up in s if it had kept the pointer instead
    // of a copy.
    text[0] = 'J';
    ExpectText(s, "hello world");
    EXPECT_EQ(s.GetAllocLength(), s.GetLength());
}

TEST(CStringCopy, CopyConstructIsDeep) {
    CString original("abc");
    CString copy(original);
    EXPECT_NE(static_cast<const char*>(copy), static_cast<const char*>(original));
    // Both sides are appended to after the copy, so text leaking from one to the other would show
    // in either direction.
    copy += "def";
    original += 'x';
    ExpectText(original, "abcx");
    ExpectText(copy, "abcdef");
}

TEST(CStringCopy, CopyAssignIsDeepForAnyLengths) {
    const struct {
        const char* target;
        const char* source;
    } cases[] = {
        {"", ""}, {"", "abc"}, {"abcdef", "xy"}, {"xy", "abcdefgh"}, {"abc", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " <- " + c.source);
        CString target(c.target);
        CString source(c.source);
        target = source;
        ExpectText(target, c.source);
        // The source is checked again after the target has changed, which would reveal storage
        // shared by the assignment.
        target += '!';
        ExpectText(source, c.source);
        ExpectText(target, std::string(c.source) + "!");
    }
}

TEST(CStringCopy, SelfAssignKeepsText) {
    CString s("same");
    CString& alias = s;
    // Source and target are one object here, so an assignment that released or cleared the target
    // before copying would lose the text.
    s = alias;
    ExpectText(s, "same");
}

TEST(CStringCopy, AssignOfFittingTextReusesStorage) {
    CString target;
    const char* buffer = target.GetBuffer(64);
    const CString source("copied");
    // Six characters fit the 64 reserved, so the assignment must keep both the address and the
    // capacity rather than trim to 6.
    target = source;
    EXPECT_EQ(static_cast<const char*>(target), buffer);
    EXPECT_EQ(target.GetAllocLength(), 64);
    ExpectText(target, "copied");
}

TEST(CStringMove, MovedFromIsValidEmpty) {
    CString a("moved text");
    // The address is taken before the move; finding it again in b proves that the block was handed
    // over and not copied.
    const char* storage = a;
    CString b(static_cast<CString&&>(a));
    EXPECT_EQ(static_cast<const char*>(b), storage);
    ExpectText(b, "moved text");
    ExpectText(a, "");
    CString c("old");
    c = static_cast<CString&&>(b);
    ExpectText(c, "moved text");
    ExpectText(b, "");
    // A moved-from string must also accept new text, not merely read as empty.
    b += "reused";
    ExpectText(b, "reused");
}

TEST(CStringPlus, CharAndTextLeaveLeftOperandUnchanged) {
    const CString left("line");
    const CString withChar = left + '\n';
    const CString withText = left + " ends here";
    const CString withEmpty = left + "";
    const CString withNull = left + static_cast<const char*>(nullptr);
    ExpectText(left, "line");
    ExpectText(withChar, "line\n");
    ExpectText(withText, "line ends here");
    ExpectText(withEmpty, "line");
    ExpectText(withNull, "line");
    // A sum is allocated to fit: "line" + '\n' has length 5 and capacity 5.
    for (const CString* s : {&withChar, &withText, &withEmpty, &withNull})
        EXPECT_EQ(s->GetAllocLength(), s->GetLength());
}

TEST(CStringPlus, OnEmptyLeftOperand) {
    const CString empty;
    ExpectText(empty + 'a', "a");
    ExpectText(empty + "abc", "abc");
    ExpectText(empty + "", "");
    EXPECT_EQ((empty + "").GetAllocLength(), 0);
}

TEST(CStringPlus, ChainsLikeStringBuilding) {
    CString s;
    // After the first +, the left operand is the temporary result of the previous one; s is
    // replaced when the whole chain has been built.
    s = s + "file.cpp" + '(' + "12" + ')' + " : msg";
    ExpectText(s, "file.cpp(12) : msg");
}

TEST(CStringAppend, TextAndCharInPlace) {
    CString s;
    s += "abc";
    s += 'd';
    // Empty and null text must leave "abcd" as it is, so that the next append continues at index
    // 4.
    s += "";
    s += static_cast<const char*>(nullptr);
    s += "efg";
    s += 'h';
    ExpectText(s, "abcdefgh");
}

TEST(CStringAppend, GrowsToExactlyTheNeededLength) {
    CString s;
    const char* pieces[] = {"a", "bcd", "", "efghijklmnop", "q", "rstuvwxyz0123456789"};
    std::string expected;
    for (const char* piece : pieces) {
        s += piece;
        expected += piece;
        ExpectText(s, expected);
        // No slack is allowed at any step: "a" gives capacity 1, '.' 2, "bcd" 5, '.' 6, the empty
        // piece stays at 6 and its '.' makes 7.
        EXPECT_EQ(s.GetAllocLength(), static_cast<int>(expected.size()));
        s += '.';
        expected += '.';
        ExpectText(s, expected);
        EXPECT_EQ(s.GetAllocLength(), static_cast<int>(expected.size()));
    }
}

TEST(CStringAppend, GrowsOnlyWhenCapacityIsExceeded) {
    CString s;
    // The first three appends fill the six places exactly. 'g' then raises the capacity to 7 and
    // "hij" to 10, by need and not by doubling.
    ASSERT_NE(s.GetBuffer(6), nullptr);
    s += "abc";
    s += 'd';
    s += "ef";
    EXPECT_EQ(s.GetAllocLength(), 6);
    s += 'g';
    EXPECT_EQ(s.GetAllocLength(), 7);
    s += "hij";
    EXPECT_EQ(s.GetAllocLength(), 10);
    ExpectText(s, "abcdefghij");
}

TEST(CStringAppend, OwnTextToItself) {
    CString s("abc");
    // The argument points into the buffer that has to grow, so the text must still be readable
    // after the block has moved.
    s += static_cast<const char*>(s);
    ExpectText(s, "abcabc");
    s += static_cast<const char*>(s) + 4; // a suffix of its own text
    ExpectText(s, "abcabcbc");

    // Large enough that realloc is likely to move the block.
    CString big;
    std::string expected = "0123456789";
    big += expected.c_str();
    // Twelve doublings take the 10 characters to 40960.
    for (int i = 0; i < 12; ++i) {
        big += big;
        expected += expected;
    }
    ExpectText(big, expected);

    // With spare room, so no reallocation happens.
    CString roomy;
    ASSERT_NE(roomy.GetBuffer(32), nullptr);
    roomy += "xyz";
    roomy += roomy;
    // Offset 5 of "xyzxyz" is the last "z". In place, the copy starts on the terminator that also
    // ends the source, so the source's length must be known before writing.
    roomy += static_cast<const char*>(roomy) + 5;
    ExpectText(roomy, "xyzxyzz");
    EXPECT_EQ(roomy.GetAllocLength(), 32);
}

TEST(CStringGetBuffer, OnEmptyReservesWithoutChangingText) {
    CString s;
    const char* buffer = s.GetBuffer(1024);
    ASSERT_NE(buffer, nullptr);
    ExpectText(s, "");
    EXPECT_GE(s.GetAllocLength(), 1024);
    EXPECT_EQ(static_cast<const char*>(s), buffer);

    // The pieces and the '!' come to 32 characters, far below 1024, so the address must stay the
    // same throughout.
    const char* pieces[] = {"first ", "second ", "third ", "fourth ", "fifth"};
    for (const char* piece : pieces) {
        s += piece;
        EXPECT_EQ(static_cast<const char*>(s), buffer);
    }
    s += '!';
    EXPECT_EQ(static_cast<const char*>(s), buffer);
    ExpectText(s, "first second third fourth fifth!");
}

TEST(CStringGetBuffer, NeverWritesIntoSharedEmptyText) {
    const CString untouched;
    for (int minLength : {-1, 0}) {
        SCOPED_TRACE(minLength);
        CString s;
        char* buffer = s.GetBuffer(minLength);
        ASSERT_NE(buffer, nullptr);
        // The terminator written below would not alter an empty text, so this address comparison
        // is what tells a private buffer from the shared one.
        EXPECT_NE(buffer, static_cast<const char*>(untouched));
        EXPECT_EQ(s.GetAllocLength(), 0);
        buffer[0] = '\0';
        ExpectText(s, "");
        s += 'a';
        ExpectText(s, "a");
    }
    ExpectText(untouched, "");
}

TEST(CStringGetBuffer, OnNonEmptyKeepsText) {
    const struct {
        int minLength;
        int expectedCap;
    } cases[] = {{-1, 5}, {0, 5}, {3, 5}, {5, 5}, {100, 100}};
    // Requests up to the current length, negative ones included, leave capacity 5; a larger one
    // raises it to exactly the size asked for.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minLength);
        CString s("hello");
        ASSERT_NE(s.GetBuffer(c.minLength), nullptr);
        ExpectText(s, "hello");
        EXPECT_EQ(s.GetAllocLength(), c.expectedCap);
    }
}

TEST(CStringGetBuffer, TextLongerThanReservedComesOutWhole) {
    CString s;
    ASSERT_NE(s.GetBuffer(1024), nullptr);
    s += "head:";
    const std::string longText(3000, 'L');
    // 5 + 3000 characters pass the 1024 reserved, so this append must grow the block; ":tail" then
    // makes 3010.
    s += longText.c_str();
    s += ":tail";
    ExpectText(s, "head:" + longText + ":tail");
    EXPECT_EQ(s.GetAllocLength(), s.GetLength());
}

TEST(CStringReleaseBuffer, TakesLengthFromBufferOrArgument) {
    CString s;
    char* buffer = s.GetBuffer(16);
    ASSERT_NE(buffer, nullptr);
    // strcpy writes without the object's knowledge; ReleaseBuffer() afterwards finds the length
    // from the NUL.
    std::strcpy(buffer, "written");
    s.ReleaseBuffer();
    ExpectText(s, "written");
    s.ReleaseBuffer(3);
    ExpectText(s, "wri");
    s.ReleaseBuffer(100); // clamped to the capacity
    EXPECT_EQ(s.GetLength(), 16);
    // The string is full at 16, so this append must grow it. The text is not compared, because the
    // NUL left after "wri" would end a std::string early.
    s += 'x';
    EXPECT_EQ(s.GetLength(), 17);
    EXPECT_EQ(static_cast<const char*>(s)[17], '\0');
}

TEST(CStringFormat, MatchesSnprintfForMessageLines) {
    const struct {
        const char* file;
        int line;
        const char* message;
    } cases[] = {
        {"file.cpp", 42, "a message"}, {"", 0, ""},
        {"x", -1, "negative line"},    {"a.cpp", INT_MAX, "max"},
        {"b.cpp", INT_MIN, ""},        {"100%.cpp", 7, "50% done"},
    };
    const char* format = "%s(%d) : test> %s";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CString s("previous text");
        ASSERT_TRUE(s.Format("%s(%d) : test> %s", c.file, c.line, c.message));
        ExpectText(s, Snprintf(format, c.file, c.line, c.message));
        // Capacity follows the new result even when it is shorter: the row with empty texts gives
        // 12 characters, one fewer than "previous text".
        EXPECT_EQ(s.GetAllocLength(), s.GetLength());
    }
}

TEST(CStringFormat, OtherConversionsMatchSnprintf) {
    CString s;
    // The expected line is " 3.14|ff  |z|%|+0042|tru|-7", covering width, precision, left
    // alignment, sign and zero padding.
    ASSERT_TRUE(s.Format("%5.2f|%-4x|%c|%%|%+05d|%.3s|%ld", 3.14159, 255u, 'z', 42, "truncated", -7L));
    ExpectText(s, Snprintf("%5.2f|%-4x|%c|%%|%+05d|%.3s|%ld", 3.14159, 255u, 'z', 42, "truncated", -7L));
}

TEST(CStringFormat, ResultLongerThan1024) {
    const std::string longText(2500, 'q');
    CString s;
    ASSERT_NE(s.GetBuffer(1024), nullptr);
    ASSERT_TRUE(s.Format("%s(%d) : test> %s", longText.c_str(), 1, "end"));
    ExpectText(s, longText + "(1) : test> end");
    // Padding 5 to 3000 columns gives 2999 spaces, and 3002 characters with the brackets; the
    // expected text is built by hand, since Snprintf's buffer holds 511.
    ASSERT_TRUE(s.Format("[%3000d]", 5));
    ExpectText(s, "[" + std::string(2999, ' ') + "5]");
}

TEST(CStringFormat, EmptyResultAndArgumentsFromOwnText) {
    CString s("self");
    // Both arguments point into s's own buffer, so the result must be complete before the old text
    // is overwritten or freed.
    ASSERT_TRUE(s.Format("%s-%s", static_cast<const char*>(s), static_cast<const char*>(s)));
    ExpectText(s, "self-self");
    ASSERT_TRUE(s.Format("%s", ""));
    ExpectText(s, "");
    s += "usable";
    ExpectText(s, "usable");
}

TEST(CStringFormat, FailureKeepsOldText) {
    // A wide character with no narrow encoding in the "C" locale makes vsnprintf fail.
    std::setlocale(LC_ALL, "C");
    const wchar_t unencodable[] = {static_cast<wchar_t>(0x100), 0};
    // Tries the conversion on the runtime first: a negative result is the failure the test needs,
    // and without it the test is skipped.
    if (std::snprintf(nullptr, 0, "%ls", unencodable) >= 0)
        GTEST_SKIP() << "this C runtime does not fail on the unencodable character";
    CString s("kept");
    EXPECT_FALSE(s.Format("%ls", unencodable));
    ExpectText(s, "kept");
}
