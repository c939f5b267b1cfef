/*
 * Keeps the last line, its pointer and the call count in static storage, which clearing resets;
 * the mode survives a clear.
 */
#include "recording_sink.h"

#include "dummy_puts.h"

#include <cstring>

static char s_last[65536];
static const char* s_last_pointer;
static int s_calls;
static int s_mode;

void dummy_puts(const char* line) {
    ++s_calls;
    s_last_pointer = line;
    std::size_t n = std::strlen(line);
    // One byte stays free for the terminator, so at most 65535 characters are kept.
    if (n >= sizeof s_last)
        n = sizeof s_last - 1;
    std::memcpy(s_last, line, n);
    s_last[n] = '\0';
}

void dummy_puts_set_mode(int mode) { s_mode = mode; }

void recording_sink_clear() {
    s_calls = 0;
    s_last[0] = '\0';
    s_last_pointer = nullptr;
}

int recording_sink_calls() { return s_calls; }

int recording_sink_mode() { return s_mode; }

std::string recording_sink_last() { return s_last; }

const char* recording_sink_last_pointer() { return s_last_pointer; }
