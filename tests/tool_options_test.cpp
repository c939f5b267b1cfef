/*
 * Tests how three environment variables become a tool_options. Most of the rules are checked
 * through tool_options_from_text, which takes the texts directly, so the table can cover absent,
 * malformed and oversized values without touching the environment. A separate test then sets the
 * real variables, to show that each one reaches its own field and that removing them brings back
 * the defaults.
 */
#include "tool_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets the variable, or removes it for nullptr.
void set_variable(const char* name, const char* value) {
#ifdef _WIN32
    // On Windows, giving a variable an empty value removes it, so this branch cannot produce one
    // that is set but empty. The table covers that case through the texts.
    _putenv_s(name, value == nullptr ? "" : value);
#else
    if (value == nullptr)
        unsetenv(name);
    else
        setenv(name, value, 1);
#endif
}

// Keeps an absent variable apart from an empty one in failure messages: unset against a pair of
// quotes.
std::string shown(const char* text) { return text == nullptr ? "unset" : '"' + std::string(text) + '"'; }

// Unreadable and too large are treated differently: "3abc" falls back to the default, while
// "10001" passes becomes the limit of 10000. 4294967296 must also end at the limit, although it
// would wrap to 0 in 32 bits. Leading zeros do not mean octal, so "010" is 10.
TEST(ToolOptions, FromTheTextsOfTheThreeVariables) {
    const cell_format standard = cell_format::standard;
    const cell_format full = cell_format::full;
    const struct {
        const char* passes;
        const char* resolution;
        const char* warmup;
        unsigned expected_passes;
        cell_format expected_cells;
        unsigned expected_warmup;
    } cases[] = {
        // Absent, empty or unreadable: the defaults.
        {nullptr, nullptr, nullptr, 1, standard, 0},
        {"", "", "", 1, standard, 0},
        {"abc", "abc", "abc", 1, standard, 0},
        // A pass count of 0 is one pass; no warm-up is 0.
        {"0", "full", "0", 1, full, 0},
        {"3", "full", "3", 3, full, 3},
        {"1", nullptr, "1", 1, standard, 1},
        {"007", nullptr, "010", 7, standard, 10},
        // Decimal digits only: a sign, spaces, a hexadecimal prefix or a tail make it unreadable.
        {"-3", nullptr, "-3", 1, standard, 0},
        {"+3", nullptr, "+3", 1, standard, 0},
        {" 3", nullptr, "3 ", 1, standard, 0},
        {"3abc", nullptr, "0x10", 1, standard, 0},
        // At and beyond the limits, whatever the width of the number.
        {"10000", nullptr, "100000", 10000, standard, 100000},
        {"10001", nullptr, "100001", 10000, standard, 100000},
        {"4294967296", nullptr, "4294967297", 10000, standard, 100000},
        {"99999999999999999999999", nullptr, "99999999999999999999999", 10000, standard, 100000},
        // Exactly "full".
        {nullptr, "FULL", nullptr, 1, standard, 0},
        {nullptr, "Full", nullptr, 1, standard, 0},
        {nullptr, "full ", nullptr, 1, standard, 0},
        {nullptr, "fullest", nullptr, 1, standard, 0},
        {nullptr, "standard", nullptr, 1, standard, 0},
    };
    for (const auto& c : cases) {
        const tool_options o = tool_options_from_text(c.passes, c.resolution, c.warmup);
        const std::string where = "passes " + shown(c.passes) + ", resolution " + shown(c.resolution) +
                                  ", warmup " + shown(c.warmup);
        EXPECT_EQ(c.expected_passes, o.passes) << where;
        EXPECT_EQ(c.expected_cells, o.cells) << where;
        EXPECT_EQ(c.expected_warmup, o.warmup) << where;
    }
}

TEST(ToolOptions, ReadFromTheirThreeVariables) {
    // The two numbers differ from each other and from the defaults, so a mix-up of the variables
    // would show.
    set_variable("STRBENCH_PASSES", "4");
    set_variable("STRBENCH_RESOLUTION", "full");
    set_variable("STRBENCH_WARMUP", "9");
    const tool_options set = tool_options_from_environment();
    // Both results are taken and the variables removed before anything is checked, so a failed
    // expectation leaves no settings behind for later tests.
    set_variable("STRBENCH_PASSES", nullptr);
    set_variable("STRBENCH_RESOLUTION", nullptr);
    set_variable("STRBENCH_WARMUP", nullptr);
    const tool_options unset = tool_options_from_environment();
    EXPECT_EQ(4u, set.passes);
    EXPECT_EQ(cell_format::full, set.cells);
    EXPECT_EQ(9u, set.warmup);
    EXPECT_EQ(1u, unset.passes);
    EXPECT_EQ(cell_format::standard, unset.cells);
    EXPECT_EQ(0u, unset.warmup);
}

} // namespace
