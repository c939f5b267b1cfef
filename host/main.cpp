/*
 * Hands the arguments and standard streams to host_main, whose status becomes the exit status.
 */
#include "host.h"

int main(int argc, char** argv) { return host_main(argc, argv, stdout, stderr); }
