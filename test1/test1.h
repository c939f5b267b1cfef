#ifndef STRBENCH_TEST1_H
#define STRBENCH_TEST1_H

#include "techniques.h"

// Times count calls of fn with input set 0 or 1 (any other selector: no call) and returns the
// average seconds per call. Bit 0 of options: verbose.
double test(technique_fn fn, int input_set, unsigned count, unsigned options, const char* label);

#endif
