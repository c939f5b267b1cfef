#include "cmdline.h"
#include "harness.h"

int main(int argc, char** argv) {
    unsigned count;
    unsigned verbose;
    parse_command_line(argc, argv, &count, &verbose);
    test_all(count, verbose);
    return 0;
}
