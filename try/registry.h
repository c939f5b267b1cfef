#ifndef STRBENCH_TRY_REGISTRY_H
#define STRBENCH_TRY_REGISTRY_H

// The techniques that the user's files register with STRBENCH_TECHNIQUE (include/strbench/technique.h),
// read by the try programs once main has started.

#include "message_line.h"

struct technique_entry {
    const char* label; // unpadded
    technique_fn fn;
    const char* file; // as the compiler named the file
    int line;
    int file_index; // the file's position in the build's list of files
};

// The most techniques a try program measures: what the report holds beside the suite's rows.
constexpr int technique_capacity = 27;

// Every registration, those beyond technique_capacity included.
int technique_registered();

// The registered techniques in report order: by file, and within a file in the order registered.
// At most technique_capacity; *n is set to their number.
const technique_entry* technique_entries(int* n);

// The same as rows, appended at rows, but those the build names as refused (STRBENCH_TRY_REFUSED: their
// places in report order); at most room of them. Returns how many.
int technique_rows(message_row* rows, int room);

#endif
