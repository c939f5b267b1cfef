/*
 * Tests the registry that collects techniques before main, and the label check that goes with it.
 * Two rows are registered statically by this file; the tests then add more by calling
 * strbench_register_technique directly, as other files would. The registry is global and is not
 * emptied between tests, so they depend on their order: the first needs exactly the two static
 * rows, and the second fills the registry to its capacity.
 */
#include "registry.h"

#include "harness.h"

#include "strbench/technique.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

void first(const char*, const char*, unsigned) {}
void second(const char*, const char*, unsigned) {}
void other(const char*, const char*, unsigned) {}

} // namespace

// Registered before main, as the user's files are; this file is file 0.
STRBENCH_TECHNIQUE("first", first);
// Must stay directly below the first registration, since the row's recorded line is compared with
// this value.
static const int s_first_line = __LINE__ - 1;
STRBENCH_TECHNIQUE("second", second);

namespace {

std::vector<std::string> labels() {
    int n = 0;
    const technique_entry* const entries = technique_entries(&n);
    std::vector<std::string> found;
    for (int i = 0; i < n; ++i)
        found.push_back(entries[i].label);
    return found;
}

// Runs first: the test after it fills the registry.
TEST(TryRegistry, RowsByFileInTheListThenInTheOrderRegistered) {
    EXPECT_EQ(2, technique_registered());
    int n = 0;
    const technique_entry* entries = technique_entries(&n);
    ASSERT_EQ(2, n);
    EXPECT_EQ(first, entries[0].fn);
    EXPECT_STREQ(__FILE__, entries[0].file);
    EXPECT_EQ(s_first_line, entries[0].line);
    EXPECT_EQ(0, entries[0].file_index);
    EXPECT_EQ(second, entries[1].fn);

    // Files initialised in another order than the list's, as a linker may run them.
    strbench_register_technique("c1", other, "c.cpp", 3, 2);
    // File 1 registers after file 2 has begun, and the two interleave. The expected order sorts by
    // file index and keeps the order of registration within a file: b1, b2, c1, c2.
    strbench_register_technique("b1", other, "b.cpp", 4, 1);
    strbench_register_technique("c2", other, "c.cpp", 8, 2);
    strbench_register_technique("b2", other, "b.cpp", 9, 1);
    EXPECT_EQ((std::vector<std::string>{"first", "second", "b1", "b2", "c1", "c2"}), labels());
    // Reading again keeps the order.
    EXPECT_EQ((std::vector<std::string>{"first", "second", "b1", "b2", "c1", "c2"}), labels());

    // Six rows are registered but the array holds three, so the copy must stop at the size it is
    // given.
    message_row rows[3];
    ASSERT_EQ(3, technique_rows(rows, 3));
    EXPECT_STREQ("first", rows[0].label);
    EXPECT_EQ(first, rows[0].fn);
    EXPECT_STREQ("b1", rows[2].label);
    EXPECT_EQ(other, rows[2].fn);
}

TEST(TryRegistry, RegistrationsBeyondTheCapacityAreCountedNotKept) {
    // Ends with the count at capacity + 3. The count goes on rising while the stored entries stop
    // at the capacity, so the difference tells how many were dropped.
    while (technique_registered() <= technique_capacity + 2)
        strbench_register_technique("more", other, "d.cpp", 1, 3);
    int n = 0;
    technique_entries(&n);
    EXPECT_EQ(technique_capacity, n);
    EXPECT_EQ(technique_capacity + 3, technique_registered());
    message_row rows[max_rows];
    EXPECT_EQ(technique_capacity, technique_rows(rows, max_rows));
}

TEST(TechniqueHeader, LabelsThatTheReportPrintsAndTheToolReadsBack) {
    // The length is passed separately and leaves out the terminator: "digits+memcpy" has 13
    // characters.
    static_assert(strbench_label_ok("digits+memcpy", 13), "usable in a static_assert");
    // The limit lies between the labels of 21 and 22 characters. Blanks are accepted inside a
    // label but not at either end; commas, control characters and bytes outside ASCII are refused
    // anywhere.
    const struct {
        const char* label;
        bool ok;
    } cases[] = {
        {"a", true},
        {"std::string (rsv +=)", true},
        {"123456789012345678901", true},
        {"1234567890123456789012", false},
        {"", false},
        {" leading", false},
        {"trailing ", false},
        {"a,b", false},
        {"tab\tin", false},
        {"del\x7f", false},
        {"\xe6\x97\xa5\xe6\x9c\xac", false},
        {"~!\"#$%&'()*+-./:;<=>?", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.ok, strbench_label_ok(c.label, std::strlen(c.label))) << '"' << c.label << '"';
}

} // namespace
