#ifndef STRBENCH_HOST_SINK_H
#define STRBENCH_HOST_SINK_H

#include <cstddef>

// The host's dummy_puts, which the libraries' techniques call: silent while batches are timed, and
// while recording it counts the calls and keeps a copy of the first line, for the line check.
void host_sink_start(); // recording from now, the count and the kept line cleared
void host_sink_stop();  // silent again; what was recorded stays readable
int host_sink_calls();
const char* host_sink_line(); // the first line since recording started ("" before one)
std::size_t host_sink_length();
bool host_sink_null(); // the first line handed over was a null pointer

#endif
