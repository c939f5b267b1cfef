/*
 * Supplies the tick reading and the matching frequency, from the performance counter on Windows
 * and from CLOCK_MONOTONIC elsewhere.
 */
#include "perfcnt.h"

#ifdef _WIN32
#include <windows.h>

std::uint64_t PerfCnt_getTick() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<std::uint64_t>(t.QuadPart);
}

void PerfCnt_queryFrequency(std::uint64_t* frequency) {
    LARGE_INTEGER f;
    f.QuadPart = 0;
    QueryPerformanceFrequency(&f);
    *frequency = static_cast<std::uint64_t>(f.QuadPart);
}
#else
#include <time.h>

// CLOCK_MONOTONIC in nanoseconds: a constant frequency of 1000000000 ticks per second.
std::uint64_t PerfCnt_getTick() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened to 64 bits before they are multiplied: 2 s and 5 ns give 2000000005.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

void PerfCnt_queryFrequency(std::uint64_t* frequency) { *frequency = 1000000000u; }
#endif
