#ifndef STRBENCH_HARNESS_H
#define STRBENCH_HARNESS_H

// Each program's driver: writes the title, times every technique and prints the report.
void test_all(unsigned count, unsigned verbose);

// The most rows a program's report holds; the drivers keep their averages in arrays this long.
constexpr int max_rows = 32;

#endif
