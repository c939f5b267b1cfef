#ifndef STRBENCH_RECORDING_SINK_H
#define STRBENCH_RECORDING_SINK_H

#include <string>

// A dummy_puts for tests: counts the calls and keeps the last line in a fixed buffer, without
// allocating, so that allocation counts stay those of the technique alone.
void recording_sink_clear();
int recording_sink_calls();
int recording_sink_mode();
// The last line as handed over (lines of up to 64 KiB).
std::string recording_sink_last();
// Where the last handed-over pointer pointed (to check in-place results).
const char* recording_sink_last_pointer();

#endif
