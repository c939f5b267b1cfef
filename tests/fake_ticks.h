#ifndef STRBENCH_FAKE_TICKS_H
#define STRBENCH_FAKE_TICKS_H

#include <cstdint>

// A tick source for tests: every reading returns the current value and then advances it by step;
// the frequency query returns the set frequency and is counted.
void fake_ticks_set(std::uint64_t start, std::uint64_t step);
void fake_ticks_set_frequency(std::uint64_t frequency);
// Moves the current value on by ticks without a reading: the time a fake technique's call takes.
void fake_ticks_advance(std::uint64_t ticks);
int fake_ticks_readings();
int fake_ticks_frequency_queries();
// How many readings had been taken when the frequency was last queried.
int fake_ticks_readings_at_last_query();

#endif
