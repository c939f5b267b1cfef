#ifndef STRBENCH_TECHNIQUE_H
#define STRBENCH_TECHNIQUE_H

// strbench's interface for a technique of your own, measured beside the suite's rows by the try
// programs (docs/try.md). This header is all of it.
//
// A technique builds the line that
//
//     std::snprintf(buf, size, "%s(%d) : test> %s", file, static_cast<int>(line), message);
//
// builds, and hands it to dummy_puts exactly once per call. Register it at namespace scope, after
// its definition or a declaration:
//
//     #include "strbench/technique.h"
//
//     static void my_logger(const char* message, const char* file, unsigned line) {
//         char buf[1024];
//         ... build "<file>(<line>) : test> <message>" into buf ...
//         dummy_puts(buf);
//     }
//     STRBENCH_TECHNIQUE("my logger", my_logger);
//
// Make the function static or put it in a namespace of your own: the suite's rows are functions
// named test_<technique> (test_sprintf, ...), linked into the same programs.
//
// Rows print in the order of the files, and within a file in the order of the registrations.
// The label is a string literal of 1 to 21 printable ASCII characters, without a comma and without
// a space at either end; it may not be the label of another row. At most 27 techniques in all.
//
// The message always ends with "\n"; lines are at most 1015 characters long, so a buffer of 1024
// holds every one. The line number is printed as a signed 32-bit value, as "%d" prints it.

// The sink every technique hands its finished line to, in a translation unit of its own, so that no
// call is optimised away. The pointer is read during the call only.
void dummy_puts(const char* line);

// What STRBENCH_TECHNIQUE expands to; not to be called directly.
int strbench_register_technique(const char* label, void (*technique)(const char*, const char*, unsigned),
                                const char* file, int line, int file_index);

// Whether the n characters at label make a label the report can print and the tool can read back.
constexpr bool strbench_label_ok(const char* label, decltype(sizeof 0) n) {
    if (n < 1 || n > 21 || label[0] == ' ' || label[n - 1] == ' ')
        return false;
    for (decltype(sizeof 0) i = 0; i < n; ++i) {
        if (label[i] < 0x20 || label[i] > 0x7e || label[i] == ',')
            return false;
    }
    return true;
}

// The position of this file among the try program's files; the build defines it for each.
#ifndef STRBENCH_TRY_FILE_INDEX
#define STRBENCH_TRY_FILE_INDEX 0
#endif

#define STRBENCH_TECHNIQUE_CAT2(a, b) a##b
#define STRBENCH_TECHNIQUE_CAT(a, b) STRBENCH_TECHNIQUE_CAT2(a, b)
#ifdef __COUNTER__
#define STRBENCH_TECHNIQUE_ID __COUNTER__
#else
#define STRBENCH_TECHNIQUE_ID __LINE__
#endif

#define STRBENCH_TECHNIQUE(label, function)                                                                  \
    static_assert(strbench_label_ok("" label, sizeof("" label) - 1),                                         \
                  "STRBENCH_TECHNIQUE: the label must be 1 to 21 printable ASCII characters, "               \
                  "without a comma and without a space at either end");                                      \
    [[maybe_unused]] static const int STRBENCH_TECHNIQUE_CAT(s_strbench_technique_, STRBENCH_TECHNIQUE_ID) = \
        strbench_register_technique("" label, function, __FILE__, __LINE__, STRBENCH_TRY_FILE_INDEX)

#endif
