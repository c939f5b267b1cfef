#include "registry.h"

#include "harness.h"

#include "strbench/technique.h"

#include <gtest/gtest.h>

namespace {

void kept(const char*, const char*, unsigned) {}
void refused(const char*, const char*, unsigned) {}

} // namespace

// Built with STRBENCH_TRY_REFUSED=1,3: the second and the fourth row in report order are left out.
STRBENCH_TECHNIQUE("a", kept);
STRBENCH_TECHNIQUE("b refused", refused);
STRBENCH_TECHNIQUE("c", kept);
STRBENCH_TECHNIQUE("d refused", refused);
STRBENCH_TECHNIQUE("e", kept);

TEST(TryRefused, TheRefusedRowsAreLeftOutOfTheTimedRowsNotOutOfTheEntries) {
    int n = 0;
    technique_entries(&n);
    EXPECT_EQ(5, n);
    message_row rows[max_rows];
    ASSERT_EQ(3, technique_rows(rows, max_rows));
    EXPECT_STREQ("a", rows[0].label);
    EXPECT_STREQ("c", rows[1].label);
    EXPECT_STREQ("e", rows[2].label);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kept, rows[i].fn);
    // Room for two: the first two kept rows.
    ASSERT_EQ(2, technique_rows(rows, 2));
    EXPECT_STREQ("c", rows[1].label);
}
