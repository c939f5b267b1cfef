#ifndef STRBENCH_TEST4_TECHNIQUES_H
#define STRBENCH_TEST4_TECHNIQUES_H

#include "message_line.h"
#include "today_techniques.h"

// The techniques of test4, one per row of rows.def: today's ways to build test1's line, beside
// test1's sprintf and CharAryStream rows. The STRBENCH_HAVE_* macros name what the build found
// working in this configuration.
#include "row_declarations.h"

#endif
