#ifndef STRBENCH_TEST1_APPEND_LINE_H
#define STRBENCH_TEST1_APPEND_LINE_H

// The appends of the reserving string techniques, in line order; the "(" goes in as one character.
template <class String>
void append_line(String& s, const char* message, const char* file, const char* number) {
    s += file;
    s += '(';
    s += number;
    s += ") : test> ";
    s += message;
}

#endif
