/*
 * Implements the PerfCnt functions on a clock that a test sets, steps and advances, and counts the
 * readings and frequency queries made.
 */
#include "fake_ticks.h"

#include "perfcnt.h"

static std::uint64_t s_now;
static std::uint64_t s_step = 1;
static std::uint64_t s_frequency = 1000000000u;
static int s_readings;
static int s_queries;
static int s_readings_at_query = -1;

std::uint64_t PerfCnt_getTick() {
    ++s_readings;
    // Returns the value before the step: after fake_ticks_set(0, 1000) the readings are 0, 1000,
    // 2000.
    const std::uint64_t t = s_now;
    s_now += s_step;
    return t;
}

void PerfCnt_queryFrequency(std::uint64_t* frequency) {
    ++s_queries;
    s_readings_at_query = s_readings;
    *frequency = s_frequency;
}

// Restarts the reading count but keeps the frequency and the query counters.
void fake_ticks_set(std::uint64_t start, std::uint64_t step) {
    s_now = start;
    s_step = step;
    s_readings = 0;
}

void fake_ticks_advance(std::uint64_t ticks) { s_now += ticks; }

void fake_ticks_set_frequency(std::uint64_t frequency) { s_frequency = frequency; }

int fake_ticks_readings() { return s_readings; }

int fake_ticks_frequency_queries() { return s_queries; }

int fake_ticks_readings_at_last_query() { return s_readings_at_query; }
