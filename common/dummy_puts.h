#ifndef STRBENCH_DUMMY_PUTS_H
#define STRBENCH_DUMMY_PUTS_H

// The sink every technique hands its finished line to. Silent until switched on; prints the line
// unchanged to standard output when on. Lives in its own translation unit so that a call is never
// optimised away.
void dummy_puts(const char* line);
void dummy_puts_set_mode(int mode);

#endif
