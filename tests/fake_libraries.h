#ifndef STRBENCH_FAKE_LIBRARIES_H
#define STRBENCH_FAKE_LIBRARIES_H

#include <string>
#include <vector>

// The host's loader for tests: load_side takes a name instead of a path and gives one of these
// entry tables, built in the test executable:
//   a, a2     test1's rows sprintf (100 ticks a call) and fast (10), correct lines; a2 is a's twin
//   b         sprintf (110), fast (10), and "only b" (5), which a lacks
//   wrong     sprintf, and rows whose lines are wrong: "wrong line", "two lines", "no line", "throws"
//   other     a row of another program
//   inputs    test1's rows with another file name in input set 1
//   old       an entry table of another version
//   sweep     test5's five input sets (messages of 8 to 1000 bytes): sprintf (100), and "cut", whose
//             buffer of 1000 characters cuts the longest line
// Any other name is a library that cannot be loaded.

struct fake_call {
    char side; // the library's letter: 'a', 'A' (a2), 'b', ...
    std::string row;
    unsigned line;
    const char* file; // the pointer the call was given
};

// The file name of input set 1 as the library's entry table holds it.
const char* fake_libraries_file1(const char* name);

// Every call of a fake technique since the last clear, the line check's included.
const std::vector<fake_call>& fake_libraries_calls();
void fake_libraries_clear();

#endif
