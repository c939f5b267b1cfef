/*
 * Builds the same line in three ways, with snprintf into a local buffer and with two reused
 * streams, and passes the finished text to dummy_puts. test_all gives the driver the techniques
 * together with test and warm_up, which share one loop; test brackets that loop with runner_start
 * and runner_finish, carrying the value t0 from one to the other.
 */
#include "test2.h"

#include "dummy_puts.h"
#include "harness.h"
#include "runner.h"
#include "single_column.h"
#include "strzstream"

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

// The reused streams, built in this order before main and destroyed in reverse after it.
static CharAryStream<1024> s_charAryStream;
static std::stringstream s_stringstream;

void test_snprintf(const char* file, unsigned line, double value, char mark, const char* message) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%s(%d) : test (%7.5f,%7.5f)%c %s", file, static_cast<int>(line), value,
                  value, mark, message);
    dummy_puts(buf);
}

template <class Stream>
static void insert_line(Stream& s, const char* file, unsigned line, double value, char mark,
                        const char* message) {
    // No width or precision is set, so std::stringstream prints six significant digits: 3.1415926
    // becomes 3.14159, the same text as %7.5f gives. A value of 31.4 would differ: 31.4 here,
    // 31.40000 there.
    s << file << '(' << line << ") : test (" << value << ',' << value << ')' << mark << ' ' << message;
}

void test_chararystream(const char* file, unsigned line, double value, char mark, const char* message) {
    s_charAryStream.rewind();
    insert_line(s_charAryStream, file, line, value, mark, message);
    dummy_puts(s_charAryStream.strz());
}

void test_stringstream(const char* file, unsigned line, double value, char mark, const char* message) {
    // Without this the lines of earlier calls would stay in front of the new one.
    s_stringstream.str("");
    insert_line(s_stringstream, file, line, value, mark, message);
    const std::string text = s_stringstream.str();
    dummy_puts(text.c_str());
}

// The loop of a batch and of the warm-up.
static inline void calls(technique_fn fn, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        fn(__FILE__, 1234u, 3.1415926, '>', "dummy message\n");
}

double test(technique_fn fn, unsigned count, unsigned options, const char* label) {
    const std::uint64_t t0 = runner_start(options, label);
    calls(fn, count);
    return runner_finish(t0, count, options, label);
}

void warm_up(technique_fn fn, unsigned count) { calls(fn, count); }

void test_all(unsigned count, unsigned verbose, const tool_options& tool) {
    // Label i names technique i, so both arrays must keep the same order.
    static const char* const labels[] = {"sprintf", "CharAryStream", "stringstream"};
    static const technique_fn techniques[] = {test_snprintf, test_chararystream, test_stringstream};
    single_column_test_all(labels, techniques, test, warm_up, count, verbose, tool);
}
