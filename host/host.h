#ifndef STRBENCH_HOST_H
#define STRBENCH_HOST_H

#include <cstdio>
#include <string>

#include <vector>

// The in-process instrument: technique libraries of one program (sides A, B, ..., at most
// host_most_sides), every row's line checked first, then each (row, input set) cell's batches
// alternated between the sides. One side alone times its rows' cells interleaved.

constexpr int host_most_sides = 8;

struct host_options {
    std::vector<const char*> paths; // side A's library, side B's, ...
    double seconds = 1.0;           // rounds until this much time has passed (at least one)
    unsigned rounds = 0;            // exactly this many rounds instead; 0: by seconds
    unsigned count = 0;             // calls per batch; 0: calibrated per cell
    double batch_us = 10.0;         // a calibrated batch's length, microseconds
    unsigned pairs = 8;             // batches of each side per cell and round
};

// The options of the command line: [--seconds S] [--rounds R] [--count N] [--batch-us U] [--pairs K]
// A [B ...]. False with the reason in error for anything else.
bool parse_host_options(int argc, char** argv, host_options& options, std::string& error);

// Loads, checks, calibrates and measures; writes the lines the tool reads on out and what went wrong
// on err. Exit status: 0 when cells were measured (refused rows named on err), 2 when nothing could be.
//
// Lines on out, fields separated by one space, a label last:
//   host 1 PROGRAM FREQUENCY        the format's version, the program, ticks per second
//   row I SIDES LABEL               row I of the program, timed on SIDES (AB, A, B, ..., - for none)
//   count I SET N                   calls per batch of the cell (row I, input set SET)
//   round R I SET A_NS B_NS ...     round R's value of the cell on each side: the median of its
//                                   batches, nanoseconds per call, - where a side does not time it
//   end R                           the number of rounds; absent when the run did not finish
int host_run(const host_options& options, std::FILE* out, std::FILE* err);

// parse_host_options, then host_run; a usage error is named on err with status 2.
int host_main(int argc, char** argv, std::FILE* out, std::FILE* err);

#endif
