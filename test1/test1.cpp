/*
 * Lists the techniques with their report labels and runs them through message_line_test_all. The
 * static string is given its storage before any row runs.
 */
#include "test1.h"

#include "harness.h"
#include "report.h"

// Labels are padded to 21 characters. There are 15 rows with STRBENCH_CSTRING defined and 12
// without.
static const message_row s_rows[] = {
    {"sprintf              ", test_sprintf},
    {"pointer+memcpy+strlen", test_memcpy},
    {"strcpy+strcat        ", test_strcat},
    {"std::string (+)      ", test_std_string},
    {"std::string (rsv +=) ", test_std_string_rsv},
    {"std::string static   ", test_std_string_static},
#ifdef STRBENCH_CSTRING
    {"WTL::CString (+)     ", test_cstring},
    {"WTL::CString (rsv +=)", test_cstring_rsv},
    {"WTL::CString Format  ", test_cstring_format},
#endif
    {"stringstream local   ", test_stringstream_local},
    {"stringstream static  ", test_stringstream_static},
    {"strstream local      ", test_strstream_local},
    {"strstream static     ", test_strstream_static},
    {"CharAryStream local  ", test_chararystream_local},
    {"CharAryStream static ", test_chararystream_static},
};

void test_all(unsigned count, unsigned verbose) {
    // Taken from the array, so the count follows the conditional rows.
    enum { rows = sizeof s_rows / sizeof s_rows[0] };
    static_assert(rows <= 32, "the report has 32 rows at most");

    init_test_std_string_static();
    message_line_test_all(s_rows, rows, report_note, count, verbose);
}
