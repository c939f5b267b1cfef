#ifndef STRBENCH_HOST_ENTRY_H
#define STRBENCH_HOST_ENTRY_H

// The one symbol a technique library exports: its program's rows (label and function, in the
// program's order) and the program's fixed input sets. The host reads nothing else of a library.

extern "C" {

struct strbench_input {
    const char* message;
    const char* file;
    unsigned line;
};

struct strbench_row {
    const char* label; // unpadded, as the program's row list gives it
    void (*fn)(const char* message, const char* file, unsigned line);
};

struct strbench_entry {
    unsigned abi; // strbench_entry_abi of the library's build
    const char* program;
    int row_count;
    const strbench_row* rows;
    int input_count;
    const strbench_input* inputs;
    // What the program calls before its first batch; nullptr: nothing. The host calls it once the
    // sides' input sets compared equal, and reads row_count and rows after it: a library whose rows
    // register as it is loaded (the try programs') gathers them there.
    void (*init)();
};
}

// Changed whenever the layout above changes: a host refuses a library of another one.
constexpr unsigned strbench_entry_abi = 1;

// The exported name of the library's strbench_entry.
#define STRBENCH_ENTRY_NAME "strbench_entry_table"

#endif
