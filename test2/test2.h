#ifndef STRBENCH_TEST2_H
#define STRBENCH_TEST2_H

// The techniques of test2. Each builds "<file>(<line>) : test (<value>,<value>)<mark> <message>"
// and hands it to dummy_puts once per call.
typedef void (*technique_fn)(const char* file, unsigned line, double value, char mark, const char* message);

void test_snprintf(const char* file, unsigned line, double value, char mark, const char* message);
void test_chararystream(const char* file, unsigned line, double value, char mark, const char* message);
void test_stringstream(const char* file, unsigned line, double value, char mark, const char* message);

// Times count calls of fn with the program's fixed inputs; returns the average seconds per call.
double test(technique_fn fn, unsigned count, unsigned options, const char* label);

// The same calls untimed: no counter reading, no line on standard error, the sink left as it is.
void warm_up(technique_fn fn, unsigned count);

#endif
