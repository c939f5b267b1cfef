/*
 * Turns the command line and the environment into the arguments of a single test_all call.
 */
#include "cmdline.h"
#include "harness.h"
#include "tool_options.h"

int main(int argc, char** argv) {
    unsigned count;
    unsigned verbose;
    parse_command_line(argc, argv, &count, &verbose);
    test_all(count, verbose, tool_options_from_environment());
    return 0;
}
