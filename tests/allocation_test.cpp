// Which techniques allocate per call, counted with a replacement global operator new.
#include "techniques.h"

#include "counting_new.h"
#include "recording_sink.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Allocation, ReusedAndFixedStorageAllocatesNothingPerCall) {
    init_test_std_string_static();
    const std::string file(1024 - 30, 'f');
    const struct {
        const char* name;
        technique_fn fn;
    } cases[] = {
        {"chararystream_local", test_chararystream_local},
        {"chararystream_static", test_chararystream_static},
        {"strstream_static", test_strstream_static},
        {"std_string_static", test_std_string_static},
        {"sprintf", test_sprintf},
        {"memcpy", test_memcpy},
        {"strcat", test_strcat},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(0, allocations_per_call(c.fn, "dummy message\n", "a.c", 1)) << c.name;
        EXPECT_EQ(0, allocations_per_call(c.fn, "dummy message\n", "abcdefghijklmnopqrstuvwxyz0123456789.tmp",
                                          1234567890u))
            << c.name;
        // Up to 1024 characters the reserved string needs no more storage.
        EXPECT_EQ(0, allocations_per_call(c.fn, "dummy message\n", file.c_str(), 1)) << c.name;
    }
}

TEST(Allocation, ReservedStringsAllocateOnceForLinesUpTo1024Characters) {
    // Only the sizes of the string class's growth steps are the library's: the reserving
    // techniques get one block for the whole line.
    const std::string file(1024 - 30, 'f');
    EXPECT_EQ(1, allocations_per_call(test_std_string_rsv, "dummy message\n", file.c_str(), 1));
}

} // namespace
