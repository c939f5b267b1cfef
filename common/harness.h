#ifndef STRBENCH_HARNESS_H
#define STRBENCH_HARNESS_H

// Each program's driver: writes the title, times every technique and prints the report.
void test_all(unsigned count, unsigned verbose);

#endif
