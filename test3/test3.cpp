#include "test3.h"

#include "dummy_puts.h"
#include "harness.h"
#include "runner.h"
#include "single_column.h"
#include "strzstream"

#include <cstdint>
#include <cstdio>
#include <ios>
#include <sstream>
#include <string>

// The reused streams, built in this order before main and destroyed in reverse after it.
static CharAryStream<1024> s_charAryStream;
static std::stringstream s_stringstream;

void test_sprintf(const char* file, unsigned line, unsigned long long value) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%-24s(%10d) : test %#016llx\n", file, static_cast<int>(line), value);
    dummy_puts(buf);
}

// The fields with their settings. Fill, base and prefix are set back first, since the previous
// call left fill '0', hexadecimal and the prefix in the stream.
template <class Stream>
static void insert_fields(Stream& s, const char* file, unsigned line, unsigned long long value) {
    s.fill(' ');
    s.setf(std::ios::dec, std::ios::basefield);
    s.unsetf(std::ios::showbase);
    s.width(24);
    s.setf(std::ios::left, std::ios::adjustfield);
    s << file;
    s.setf(std::ios::right, std::ios::adjustfield);
    s << '(';
    s.width(10);
    s << line;
    s << ") : test ";
    s.fill('0');
    s.width(16);
    s.setf(std::ios::hex, std::ios::basefield);
    s.setf(std::ios::showbase);
    s << value;
    s << '\n';
}

void test_chararystream(const char* file, unsigned line, unsigned long long value) {
    s_charAryStream.rewind();
    insert_fields(s_charAryStream, file, line, value);
    dummy_puts(s_charAryStream.strz());
}

void test_stringstream(const char* file, unsigned line, unsigned long long value) {
    s_stringstream.str("");
    insert_fields(s_stringstream, file, line, value);
    const std::string text = s_stringstream.str();
    dummy_puts(text.c_str());
}

// The loop of a batch and of the warm-up.
static inline void calls(technique_fn fn, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        fn("abcdefghijk.lmn", 123456u, 0x000000FFFFFF11FFull);
}

double test(technique_fn fn, unsigned count, unsigned options, const char* label) {
    const std::uint64_t t0 = runner_start(options, label);
    calls(fn, count);
    return runner_finish(t0, count, options, label);
}

void warm_up(technique_fn fn, unsigned count) { calls(fn, count); }

void test_all(unsigned count, unsigned verbose, const tool_options& tool) {
    static const char* const labels[] = {"sprintf", "CharAryStream", "stringstream"};
    static const technique_fn techniques[] = {test_sprintf, test_chararystream, test_stringstream};
    single_column_test_all(labels, techniques, test, warm_up, count, verbose, tool);
}
