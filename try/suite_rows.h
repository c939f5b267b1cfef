#ifndef STRBENCH_TRY_SUITE_ROWS_H
#define STRBENCH_TRY_SUITE_ROWS_H

#include "message_line.h"
#include "techniques.h"

// try's suite rows, in report order, where this configuration builds them: test5's techniques hold
// them all (common/message_techniques.cpp, common/today_techniques.cpp, test5/techniques.cpp).
// try_sweep takes the first, sprintf, alone.
static const message_row s_suite_rows[] = {
    {"sprintf", test_sprintf},
#ifdef STRBENCH_HAVE_TO_CHARS
    {"to_chars+memcpy", test_to_chars},
#endif
#ifdef STRBENCH_HAVE_FMT
    {"fmt::format_to", test_fmt_format_to},
#endif
    {"std::string static", test_std_string_static},
    {"CharAryStream static", test_chararystream_static},
};

enum { suite_rows = sizeof s_suite_rows / sizeof s_suite_rows[0] };

#endif
