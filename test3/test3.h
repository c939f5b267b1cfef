#ifndef STRBENCH_TEST3_H
#define STRBENCH_TEST3_H

// The techniques of test3. Each builds a line of fixed-width fields: the file name in 24 columns,
// the line number in 10 columns in parentheses, " : test ", the value as 16-character hexadecimal
// with "0x", and a newline, and hands it to dummy_puts once per call.
typedef void (*technique_fn)(const char* file, unsigned line, unsigned long long value);

void test_sprintf(const char* file, unsigned line, unsigned long long value);
void test_chararystream(const char* file, unsigned line, unsigned long long value);
void test_stringstream(const char* file, unsigned line, unsigned long long value);

// Times count calls of fn with the program's fixed inputs; returns the average seconds per call.
double test(technique_fn fn, unsigned count, unsigned options, const char* label);

// The same calls untimed: no counter reading, no line on standard error, the sink left as it is.
void warm_up(technique_fn fn, unsigned count);

#endif
