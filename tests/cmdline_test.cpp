/*
 * Checks how the command line becomes a repetition count and a verbose flag. One table feeds texts
 * straight to count_from_text; the other runs whole argument lists through parse_command_line by
 * way of the helper parse.
 */
#include "cmdline.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The prefix picks the base, so "010" is octal and gives 8, and reading stops at the first
// character that does not fit, so "12abc" gives 12. Text without a number, and zero, give 1.
TEST(CountFromText, ConvertsLikeStrtolWithBaseZero) {
    const struct {
        const char* text;
        unsigned count;
    } cases[] = {
        {"1000", 1000},
        {"0x10", 16},
        {"0X10", 16},
        {"010", 8},
        {"  42", 42},
        {"+7", 7},
        {"12abc", 12},
        {"", 1},
        {"abc", 1},
        {"0", 1},
        {"2147483647", 2147483647u},
        // Beyond a 32-bit long: clamped as strtol clamps there.
        {"2147483648", 2147483647u},
        {"4294967295", 2147483647u},
        {"99999999999999999999", 2147483647u},
        // Negative numbers give 1 instead of wrapping to billions of repetitions.
        {"-1", 1},
        {"-2147483648", 1},
        {"-99999999999999999999", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.count, count_from_text(c.text)) << '"' << c.text << '"';
}

struct parsed {
    unsigned count;
    unsigned verbose;
};

parsed parse(std::vector<const char*> args) {
    // The program name takes the place of argv[0]; args is a copy, so the table's lists stay as
    // they are.
    args.insert(args.begin(), "test1");
    // No case expects 0 or 7, so a parser that left either output unset would fail here.
    parsed p{0, 7};
    parse_command_line(static_cast<int>(args.size()), const_cast<char**>(args.data()), &p.count, &p.verbose);
    return p;
}

// The last count wins: "-c5 -v -c7" gives 7. Only the exact "-v" sets the flag, so "-vx", "-V",
// "v" and "--v" leave it 0, and "-c 3" is a single argument whose leading space is skipped.
// Unknown arguments are passed over.
TEST(ParseCommandLine, Arguments) {
    const struct {
        std::vector<const char*> args;
        unsigned count;
        unsigned verbose;
    } cases[] = {
        {{}, 1, 0},
        {{"-c"}, 1, 0},
        {{"-cabc"}, 1, 0},
        {{"-c0"}, 1, 0},
        {{"-c0x10"}, 16, 0},
        {{"-c010"}, 8, 0},
        {{"-c5", "-v", "-c7"}, 7, 1},
        {{"-v", "-c5"}, 5, 1},
        {{"-c5", "-v"}, 5, 1},
        {{"-vx", "-V", "v", "--v", "-c 3"}, 3, 0},
        {{"-v", "-v"}, 1, 1},
        {{"-c-1"}, 1, 0},
        {{"other", "-x", "-c12"}, 12, 0},
    };
    for (const auto& c : cases) {
        const parsed p = parse(c.args);
        std::string joined;
        for (const char* a : c.args)
            joined += std::string(a) + ' ';
        EXPECT_EQ(c.count, p.count) << joined;
        EXPECT_EQ(c.verbose, p.verbose) << joined;
    }
}

} // namespace
