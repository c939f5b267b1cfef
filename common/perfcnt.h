#ifndef STRBENCH_PERFCNT_H
#define STRBENCH_PERFCNT_H

#include <cstdint>

// Current value of the high-resolution counter, in ticks.
std::uint64_t PerfCnt_getTick();

// Frequency of the counter in ticks per second; queried from the platform once, then cached.
std::uint64_t PerfCnt_tickPerSec();

// The platform's frequency query behind PerfCnt_tickPerSec; defined beside PerfCnt_getTick.
void PerfCnt_queryFrequency(std::uint64_t* frequency);

#endif
