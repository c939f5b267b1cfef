// The declarations of a program's techniques, one per row of its row list: included by the
// program's techniques.h (test1, test4, test5), inside its include guard. The "rows.def" it reads is
// the program's own, found on the include path, which the program's folder leads.

#define STRBENCH_ROW(feature, label, function)                                                               \
    void function(const char* message, const char* file, unsigned line);
#include "rows.def"
#undef STRBENCH_ROW
