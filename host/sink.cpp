/*
 * Receives the lines that techniques hand to dummy_puts, dropping them during timing and recording
 * them in static state during a line check. host_sink_start resets that state, and the getters
 * read it until the next start.
 */
#include "sink.h"

#include "dummy_puts.h"

#include <cstring>

static bool s_recording;
static int s_calls;
static bool s_null;
static char s_line[4096];
static std::size_t s_length;

void dummy_puts(const char* line) {
    if (!s_recording)
        return;
    // The count rises for later lines too, though just the first is kept, so a second call is
    // noticed.
    if (s_calls++ != 0)
        return;
    if (line == nullptr) {
        s_null = true;
        return;
    }
    // Lines longer than the buffer compare by their length and first bytes.
    s_length = std::strlen(line);
    // A line of 5000 characters keeps 4095 and the terminator, while s_length stays 5000.
    const std::size_t kept = s_length < sizeof s_line - 1 ? s_length : sizeof s_line - 1;
    std::memcpy(s_line, line, kept);
    s_line[kept] = '\0';
}

void dummy_puts_set_mode(int) {}

void host_sink_start() {
    s_recording = true;
    s_calls = 0;
    s_null = false;
    s_length = 0;
    s_line[0] = '\0';
}

void host_sink_stop() { s_recording = false; }

int host_sink_calls() { return s_calls; }

const char* host_sink_line() { return s_line; }

std::size_t host_sink_length() { return s_length; }

bool host_sink_null() { return s_null; }
