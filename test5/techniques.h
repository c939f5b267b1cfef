#ifndef STRBENCH_TEST5_TECHNIQUES_H
#define STRBENCH_TEST5_TECHNIQUES_H

#include "message_line.h"
#include "today_techniques.h"

// The techniques of test5: test4's line with messages of growing length, built whole whatever the
// message's length; the fixed arrays hold 1023 characters. The STRBENCH_HAVE_* macros name what the
// build found working.
#include "row_declarations.h"

#endif
