#ifndef STRBENCH_CMDLINE_H
#define STRBENCH_CMDLINE_H

// Repetition count from the text after "-c": strtol with base 0, clamped to the range of a 32-bit
// long; an unreadable, zero or negative number gives 1.
unsigned count_from_text(const char* text);

// "-c<number>" sets the count (the last one wins), "-v" exactly sets verbose; anything else is
// ignored. Defaults: count 1, verbose 0.
void parse_command_line(int argc, char** argv, unsigned* count, unsigned* verbose);

#endif
