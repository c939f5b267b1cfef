/*
 * Records what a row hands to dummy_puts, so that the checker can examine it after the call. Two
 * slots take the first lines, while the counter goes on for later calls. check_sink_clear has to
 * come before each examined call.
 */
#include "check_sink.h"

#include "dummy_puts.h"

#include <cstring>

namespace {

struct kept_line {
    char text[check_sink_capacity + 1];
    std::size_t length;
    bool null;
};

} // namespace

static kept_line s_lines[2];
static int s_calls;

void dummy_puts(const char* line) {
    if (s_calls < 2) {
        kept_line& kept = s_lines[s_calls];
        kept.null = line == nullptr;
        kept.length = line == nullptr ? 0 : std::strlen(line);
        const std::size_t n = kept.length < check_sink_capacity ? kept.length : check_sink_capacity;
        // Skips memcpy for a null line, which must not be passed even with size 0.
        if (n != 0)
            std::memcpy(kept.text, line, n);
        kept.text[n] = '\0';
    }
    ++s_calls;
}

void dummy_puts_set_mode(int) {}

void check_sink_clear() {
    s_calls = 0;
    for (kept_line& kept : s_lines) {
        kept.text[0] = '\0';
        kept.length = 0;
        kept.null = false;
    }
}

int check_sink_calls() { return s_calls; }

bool check_sink_null(int i) { return s_lines[i].null; }

const char* check_sink_line(int i) { return s_lines[i].text; }

std::size_t check_sink_length(int i) { return s_lines[i].length; }
