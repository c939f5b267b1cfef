/*
 * Stands in for loaded libraries: load_side looks up a name and returns the entry table at the
 * same index, whose rows are functions of this test executable. An ordinary row appends a record
 * to s_calls, moves the fake clock on by its cost and hands its line to dummy_puts, so a test can
 * check who was called, in what order and at what cost. Some rows instead cut or misspell the
 * line, hand over two or none, or throw. The record grows until fake_libraries_clear empties it.
 */
#include "fake_libraries.h"

#include "dummy_puts.h"
#include "fake_ticks.h"
#include "load.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

static std::vector<fake_call> s_calls;

const std::vector<fake_call>& fake_libraries_calls() { return s_calls; }

void fake_libraries_clear() { s_calls.clear(); }

static void line_of(const char* message, const char* file, unsigned line, char side, const char* row,
                    std::uint64_t ticks) {
    s_calls.push_back(fake_call{side, row, line, file});
    // Moving the clock inside the call makes readings taken before and after it differ by the
    // row's cost.
    fake_ticks_advance(ticks);
    static char buf[2048];
    std::snprintf(buf, sizeof buf, "%s(%d) : test> %s", file, static_cast<std::int32_t>(line), message);
    dummy_puts(buf);
}

// A row is a plain function pointer without context, so its side, name and cost have to be fixed
// in a function of its own.
#define FAKE_ROW(name, side, row, ticks)                                                                     \
    static void name(const char* m, const char* f, unsigned l) { line_of(m, f, l, side, row, ticks); }

FAKE_ROW(a_sprintf, 'a', "sprintf", 100)
FAKE_ROW(a_fast, 'a', "fast", 10)
FAKE_ROW(a2_sprintf, 'A', "sprintf", 100)
FAKE_ROW(a2_fast, 'A', "fast", 10)
FAKE_ROW(b_sprintf, 'b', "sprintf", 110)
FAKE_ROW(b_fast, 'b', "fast", 10)
FAKE_ROW(b_only, 'b', "only b", 5)
FAKE_ROW(w_sprintf, 'w', "sprintf", 100)

static void w_wrong_line(const char* m, const char* f, unsigned l) {
    // Lacks the space before the colon: "a.c(1): test>" for "a.c(1) : test>". It bypasses line_of,
    // so the call is neither recorded nor given a cost.
    static char buf[256];
    std::snprintf(buf, sizeof buf, "%s(%u): test> %s", f, l, m);
    dummy_puts(buf);
}
static void w_two_lines(const char* m, const char* f, unsigned l) {
    // The first line is correct; the empty string handed over after it makes the second.
    line_of(m, f, l, 'w', "two lines", 1);
    dummy_puts("");
}
static void w_no_line(const char*, const char*, unsigned) {}
static void w_throws(const char*, const char*, unsigned) { throw std::runtime_error("out of luck"); }

FAKE_ROW(s_sprintf, 's', "sprintf", 100)

// A row whose buffer of 1000 characters cuts the longest line.
static void s_cut(const char* m, const char* f, unsigned l) {
    // snprintf keeps 999 characters and the NUL. The 1000-byte message makes a line of 15 + 1000 =
    // 1015 characters and is cut; the 512-byte one makes 527 and fits.
    static char buf[1000];
    std::snprintf(buf, sizeof buf, "%s(%d) : test> %s", f, static_cast<std::int32_t>(l), m);
    dummy_puts(buf);
}

// test5's messages: "dummy message " repeated, cut one short of the length, then "\n".
static char s_sweep_messages[5][1001];
static const strbench_input* sweep_inputs() {
    static const unsigned lengths[5] = {8, 32, 128, 512, 1000};
    static strbench_input inputs[5];
    for (int set = 0; set < 5; ++set) {
        // Length 8 gives n = 7: "dummy m", the newline at index 7, the NUL at index 8. For length
        // 1000 the NUL takes index 1000, the last of the 1001.
        const unsigned n = lengths[set] - 1;
        for (unsigned i = 0; i < n; ++i)
            s_sweep_messages[set][i] = "dummy message "[i % 14];
        s_sweep_messages[set][n] = '\n';
        s_sweep_messages[set][n + 1] = '\0';
        inputs[set] = strbench_input{s_sweep_messages[set], "a.c", 1u};
    }
    return inputs;
}
// Initialised at run time, in order of definition within this file, so it must stay above
// s_entries, which copies the pointer.
static const strbench_input* const s_sweep_inputs = sweep_inputs();

static const strbench_input s_inputs[] = {
    {"dummy message\n", "a.c", 1u},
    {"dummy message\n", "abcdefghijklmnopqrstuvwxyz0123456789.tmp", 1234567890u}};
// The same strings as s_inputs, a2's own: writable, so that no compiler merges them with those.
static char s_a2_message[] = "dummy message\n";
static char s_a2_file1[] = "abcdefghijklmnopqrstuvwxyz0123456789.tmp";
static const strbench_input s_a2_inputs[] = {{s_a2_message, "a.c", 1u},
                                             {s_a2_message, s_a2_file1, 1234567890u}};
// The second file name is the one difference between the libraries "inputs" and "a".
static const strbench_input s_other_inputs[] = {{"dummy message\n", "a.c", 1u},
                                                {"dummy message\n", "b.c", 1234567890u}};

static const strbench_row s_a[] = {{"sprintf", a_sprintf}, {"fast", a_fast}};
static const strbench_row s_a2[] = {{"sprintf", a2_sprintf}, {"fast", a2_fast}};
static const strbench_row s_b[] = {{"sprintf", b_sprintf}, {"fast", b_fast}, {"only b", b_only}};
static const strbench_row s_wrong[] = {{"sprintf", w_sprintf},
                                       {"wrong line", w_wrong_line},
                                       {"two lines", w_two_lines},
                                       {"no line", w_no_line},
                                       {"throws", w_throws}};

static const strbench_row s_sweep[] = {{"sprintf", s_sprintf}, {"cut", s_cut}};

// The row and input counts are written by hand and must match their arrays. The order must match
// s_names: index 3, with the five rows of s_wrong, is "wrong".
static const strbench_entry s_entries[] = {
    {strbench_entry_abi, "test1", 2, s_a, 2, s_inputs, nullptr},
    {strbench_entry_abi, "test1", 2, s_a2, 2, s_a2_inputs, nullptr},
    {strbench_entry_abi, "test1", 3, s_b, 2, s_inputs, nullptr},
    {strbench_entry_abi, "test1", 5, s_wrong, 2, s_inputs, nullptr},
    {strbench_entry_abi, "test4", 2, s_a, 2, s_inputs, nullptr},
    {strbench_entry_abi, "test1", 2, s_a, 2, s_other_inputs, nullptr},
    {strbench_entry_abi + 1, "test1", 2, s_a, 2, s_inputs, nullptr},
    {strbench_entry_abi, "test5", 2, s_sweep, 5, s_sweep_inputs, nullptr},
};
static const char* const s_names[] = {"a", "a2", "b", "wrong", "other", "inputs", "old", "sweep"};

// Sets error only when no name matches; on success it is left as it was.
const strbench_entry* load_side(const char* path, std::string& error) {
    for (std::size_t i = 0; i < sizeof s_names / sizeof s_names[0]; ++i) {
        if (std::strcmp(path, s_names[i]) == 0)
            return &s_entries[i];
    }
    error = std::string("no library ") + path;
    return nullptr;
}

const char* fake_libraries_file1(const char* name) {
    std::string error;
    const strbench_entry* entry = load_side(name, error);
    // Every table above has at least two input sets, so index 1 exists.
    return entry ? entry->inputs[1].file : nullptr;
}
