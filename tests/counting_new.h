#ifndef STRBENCH_COUNTING_NEW_H
#define STRBENCH_COUNTING_NEW_H

#include "message_line.h"

// A replacement global operator new that counts: linked into a test, it sees every allocation of
// the code under test. Allocations of one call, after a first call has set up whatever is reused.
int allocations_per_call(technique_fn fn, const char* message, const char* file, unsigned line);

#endif
