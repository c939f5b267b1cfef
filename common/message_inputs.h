#ifndef STRBENCH_MESSAGE_INPUTS_H
#define STRBENCH_MESSAGE_INPUTS_H

// The two input sets of test1 and test4: the message, the file and the line number of each.
// Internal linkage: every includer keeps its own copy, as a constant of its own code.

static const char s_message[] = "dummy message\n";
static const char s_file0[] = "a.c";
static const char s_file1[] = "abcdefghijklmnopqrstuvwxyz0123456789.tmp";
constexpr unsigned message_line0 = 1u;
constexpr unsigned message_line1 = 1234567890u;

#endif
