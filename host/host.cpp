/*
 * Times the techniques of one or more libraries of the same program in one process and prints the
 * results as text lines. host_main parses the options for host_run, which loads each side's entry
 * table, compares the sides, runs their init hooks and then checks each row's output through the
 * recording sink. Rows that pass become cells, one per input set, with a batch size that is given
 * or calibrated. The round loop times the cells' batches in a rotating order and prints medians.
 * The sink must be stopped before a batch is timed, or the techniques would pay for the recording.
 */
#include "host.h"

#include "entry.h"
#include "load.h"
#include "perfcnt.h"
#include "sink.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

namespace {

using technique = void (*)(const char*, const char*, unsigned);

char side_name(std::size_t side) { return static_cast<char>('A' + side); }
constexpr unsigned s_most_calls = 1u << 24; // per batch

// One row of the program: its label and each side's function, nullptr where that side does not time it
// (the row is not in its library, or its line was refused).
struct host_row {
    // Points into the library that first supplied the row, which works because load_side never
    // unloads one.
    const char* label;
    // Indexed by side and sized to the number of sides when the row is created.
    std::vector<technique> fn;

    bool timed() const {
        return std::any_of(fn.begin(), fn.end(), [](technique f) { return f != nullptr; });
    }
};

// Row and set are indices into host_run's rows and the sides' inputs; count stays 0 until the
// calibration loop fills it.
struct host_cell {
    int row;
    int set;
    unsigned count;
};

// A null pointer equals nothing, not even another null, so strcmp is reached with two real
// strings.
bool same_text(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Compares contents, since each library holds its own copies of the strings. Equal counts also let
// one set index serve every side later.
bool same_inputs(const strbench_entry& a, const strbench_entry& b) {
    if (a.input_count != b.input_count)
        return false;
    for (int i = 0; i < a.input_count; ++i) {
        const strbench_input& x = a.inputs[i];
        const strbench_input& y = b.inputs[i];
        if (!same_text(x.message, y.message) || !same_text(x.file, y.file) || x.line != y.line)
            return false;
    }
    return true;
}

// Why the row's line on the input set is not sprintf's, or an empty string.
std::string line_problem(technique fn, const strbench_input& in) {
    // As large as the sink's buffer: both keep at most 4095 characters, while snprintf still
    // returns the full length for the comparison below.
    char expected[4096];
    const int n = std::snprintf(expected, sizeof expected, "%s(%d) : test> %s", in.file,
                                static_cast<std::int32_t>(in.line), in.message);
    const std::size_t length = n < 0 ? 0 : static_cast<std::size_t>(n);
    host_sink_start();
    try {
        fn(in.message, in.file, in.line);
    } catch (const std::exception& e) {
        // Each way out of the call stops the recording, otherwise later batches would be timed
        // with the sink counting.
        host_sink_stop();
        return std::string("threw: ") + e.what();
    } catch (...) {
        host_sink_stop();
        return "threw";
    }
    host_sink_stop();
    // The count is tested first because the null flag, length and text describe just the first
    // call; with no call they would look like an empty line.
    if (host_sink_calls() != 1)
        return "handed over " + std::to_string(host_sink_calls()) + " lines instead of one";
    if (host_sink_null())
        return "handed over a null pointer";
    if (host_sink_length() != length || std::strncmp(host_sink_line(), expected, sizeof expected - 1) != 0)
        return std::string("built \"") + host_sink_line() + "\" instead of \"" + expected + "\"";
    return std::string();
}

// Every input set twice, so that a row whose kept state breaks the second line is caught too.
std::string row_problem(technique fn, const strbench_entry& entry) {
    // Whole passes rather than each set twice in a row: two sets run as 0, 1, 0, 1, so a set is
    // also checked after a different one.
    for (int pass = 0; pass < 2; ++pass) {
        for (int set = 0; set < entry.input_count; ++set) {
            const std::string problem = line_problem(fn, entry.inputs[set]);
            if (!problem.empty())
                return "input set " + std::to_string(set) + ": " + problem;
        }
    }
    return std::string();
}

// The timed loop: only the calls lie between the two readings.
__attribute__((noinline)) std::uint64_t batch(technique fn, const strbench_input& in, unsigned count) {
    // Held in locals so that the loop need not reload them through the reference after each opaque
    // call.
    const char* message = in.message;
    const char* file = in.file;
    const unsigned line = in.line;
    const std::uint64_t t0 = PerfCnt_getTick();
    for (unsigned i = 0; i < count; ++i)
        fn(message, file, line);
    return PerfCnt_getTick() - t0;
}

// Calls per batch so that the slower side's batch lasts about target ticks: doubled until a batch
// takes a quarter of it, then scaled.
unsigned calibrate(const host_row& row, const std::vector<const strbench_entry*>& sides, int set,
                   double target) {
    // With a target of 40000 ticks and calls of 100, n doubles up to 128, whose 12800 ticks pass
    // the quarter mark of 10000; the result is 40000 * 128 / 12800 = 400 calls.
    unsigned n = 1;
    std::uint64_t slowest = 0;
    for (;;) {
        slowest = 0;
        for (std::size_t side = 0; side < sides.size(); ++side) {
            // The maximum over the sides gives one count for all of them, so their batches hold
            // equally many calls.
            if (row.fn[side])
                slowest = std::max(slowest, batch(row.fn[side], sides[side]->inputs[set], n));
        }
        if (static_cast<double>(slowest) >= target / 4 || n >= s_most_calls)
            break;
        n *= 2;
    }
    // The clock did not advance even for the largest batch, so there is no rate to scale by and
    // the division below would be by zero.
    if (slowest == 0)
        return n;
    // One call longer than the target could round to 0, so the result is raised to 1. Clamping
    // happens in double, before the conversion, to keep the value within unsigned.
    const double calls = std::round(target * n / static_cast<double>(slowest));
    return static_cast<unsigned>(std::min(std::max(calls, 1.0), static_cast<double>(s_most_calls)));
}

// Needs at least one value and sorts the caller's vector in place. For 10, 12, 20 and 90 it gives
// 16, so a single disturbed batch barely moves the result.
double median(std::vector<std::uint64_t>& values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? static_cast<double>(values[n / 2])
                 : (static_cast<double>(values[n / 2 - 1]) + static_cast<double>(values[n / 2])) / 2;
}

// The whole text must be a number: "1e3" passes, "5x" fails because strtod stops at the x, and a
// NaN fails the comparison with 0.
bool parse_number(const char* text, double& value) {
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    value = std::strtod(text, &end);
    return *end == '\0' && value >= 0;
}

} // namespace

bool parse_host_options(int argc, char** argv, host_options& options, std::string& error) {
    options.paths.clear();
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Anything that does not begin with two dashes counts as a library path, and the order of
        // the paths decides the side letters.
        if (arg[0] != '-' || arg[1] != '-') {
            if (options.paths.size() == host_most_sides) {
                error = "more than " + std::to_string(host_most_sides) + " libraries";
                return false;
            }
            options.paths.push_back(arg);
            continue;
        }
        // The value is read before the name is looked up, so an unknown option without a number is
        // reported as needing one.
        double value = 0;
        if (i + 1 >= argc || !parse_number(argv[i + 1], value)) {
            error = std::string(arg) + ": needs a number";
            return false;
        }
        ++i;
        // Name and range are tested together, so a known option with a bad value falls through to
        // the last branch. Whole-number options drop a fraction: --rounds 2.7 means 2.
        if (std::strcmp(arg, "--seconds") == 0)
            options.seconds = value;
        else if (std::strcmp(arg, "--batch-us") == 0 && value > 0)
            options.batch_us = value;
        else if (std::strcmp(arg, "--rounds") == 0 && value <= 1e9)
            options.rounds = static_cast<unsigned>(value);
        else if (std::strcmp(arg, "--count") == 0 && value <= s_most_calls)
            options.count = static_cast<unsigned>(value);
        else if (std::strcmp(arg, "--pairs") == 0 && value >= 1 && value <= 100000)
            options.pairs = static_cast<unsigned>(value);
        else {
            // The index has already moved on, so argv[i] is the value here and arg still the
            // option.
            error = std::string("unknown option or value out of range: ") + arg + " " + argv[i];
            return false;
        }
    }
    // host_run takes side A from sides[0], so at least one path must be present.
    if (options.paths.empty()) {
        error = "usage: strbench_host [--seconds S] [--rounds R] [--count N] [--batch-us U] [--pairs K] A "
                "[B ...]";
        return false;
    }
    return true;
}

int host_run(const host_options& options, std::FILE* out, std::FILE* err) {
    const std::size_t n_sides = options.paths.size();
    std::vector<const strbench_entry*> sides(n_sides);
    for (std::size_t side = 0; side < n_sides; ++side) {
        std::string error;
        sides[side] = load_side(options.paths[side], error);
        if (sides[side] == nullptr) {
            std::fprintf(err, "side %c: %s\n", side_name(side), error.c_str());
            return 2;
        }
        // Tested before any other field is read, because a table of another version may lay those
        // out differently.
        if (sides[side]->abi != strbench_entry_abi) {
            std::fprintf(err, "side %c: %s: entry table of version %u, this host reads %u\n", side_name(side),
                         options.paths[side], sides[side]->abi, strbench_entry_abi);
            return 2;
        }
    }
    // Comparing each further side with A is enough, as equality with A makes them equal to one
    // another.
    const strbench_entry& a = *sides[0];
    for (std::size_t side = 1; side < n_sides; ++side) {
        if (!same_text(a.program, sides[side]->program)) {
            std::fprintf(err, "the sides are libraries of different programs: %s and %s\n", a.program,
                         sides[side]->program);
            return 2;
        }
        if (!same_inputs(a, *sides[side])) {
            std::fprintf(err, "the sides' input sets differ\n");
            return 2;
        }
    }
    for (const strbench_entry* entry : sides) {
        if (entry->init)
            entry->init();
    }

    // The rows in side A's order, then those of each further side that the ones before lack.
    std::vector<host_row> rows;
    // If A has rows x and y and B has y and z, the list becomes x, y, z, timed on A, AB and B when
    // all pass.
    for (std::size_t side = 0; side < n_sides; ++side) {
        for (int i = 0; i < sides[side]->row_count; ++i) {
            const strbench_row& r = sides[side]->rows[i];
            auto found = std::find_if(rows.begin(), rows.end(),
                                      [&](const host_row& row) { return same_text(row.label, r.label); });
            // insert returns an iterator to the new element, so found stays usable even if the
            // vector reallocates. The row is added before its check, which is why a refused one is
            // still listed, with "-" for its sides.
            if (found == rows.end())
                found = rows.insert(rows.end(), host_row{r.label, std::vector<technique>(n_sides, nullptr)});
            const std::string problem = row_problem(r.fn, *sides[side]);
            if (problem.empty())
                found->fn[side] = r.fn;
            else
                std::fprintf(err, "side %c: row \"%s\" refused, not timed: %s\n", side_name(side), r.label,
                             problem.c_str());
        }
    }

    const std::uint64_t frequency = PerfCnt_tickPerSec();
    std::fprintf(out, "host 1 %s %llu\n", a.program, static_cast<unsigned long long>(frequency));
    std::vector<host_cell> cells;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const host_row& row = rows[i];
        std::string timed;
        for (std::size_t side = 0; side < n_sides; ++side) {
            if (row.fn[side])
                timed += side_name(side);
        }
        std::fprintf(out, "row %zu %s %s\n", i, timed.empty() ? "-" : timed.c_str(), row.label);
        if (row.timed()) {
            for (int set = 0; set < a.input_count; ++set)
                cells.push_back(host_cell{static_cast<int>(i), set, 0});
        }
    }
    if (cells.empty()) {
        std::fprintf(err, "no row to time on any side\n");
        return 2;
    }
    // Microseconds to ticks: 10 us at 1e9 ticks per second is a target of 10000.
    const double target = options.batch_us * 1e-6 * static_cast<double>(frequency);
    for (host_cell& cell : cells) {
        // Counts are settled before the first round and then stay fixed, so a cell's values are
        // comparable across rounds.
        cell.count = options.count ? options.count : calibrate(rows[cell.row], sides, cell.set, target);
        std::fprintf(out, "count %d %d %u\n", cell.row, cell.set, cell.count);
    }
    // Lets a reader on a pipe see the rows and counts before the long measurement begins.
    std::fflush(out);

    const std::size_t n = cells.size();
    // One flat list per cell and side, at n_sides * c + side: with two sides, cell 3 on side B is
    // entry 7.
    std::vector<std::vector<std::uint64_t>> ticks(n_sides * n);
    const double limit = options.seconds * static_cast<double>(frequency);
    // Taken after calibration, so that the time limit covers the rounds alone.
    const std::uint64_t start = PerfCnt_getTick();
    unsigned round = 0;
    for (;; ++round) {
        // A fixed round count ignores the clock. Otherwise the time is looked at between rounds,
        // so the last round may run past the limit, and --seconds 0 still gives one round.
        if (options.rounds ? round >= options.rounds
                           : round > 0 && static_cast<double>(PerfCnt_getTick() - start) >= limit)
            break;
        // clear keeps the capacity, so later rounds append without allocating between batches.
        for (auto& values : ticks)
            values.clear();
        // Each round starts at another cell and with another side; within it the side that goes first
        // turns pair by pair, and the cells' pairs are interleaved. Each side reads its own library's
        // input strings, as its program reads its own: one side's data beside another's code would
        // put a placement of their own into its times.
        for (unsigned k = 0; k < options.pairs; ++k) {
            // With two sides, round 0 starts its pairs with A, B, A and so on, and round 1 with B,
            // A, B. With three cells, round 1 visits them as 1, 2, 0.
            const std::size_t first = (round + k) % n_sides;
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t c = (j + round) % n;
                const host_cell& cell = cells[c];
                const host_row& row = rows[cell.row];
                for (std::size_t s = 0; s < n_sides; ++s) {
                    const std::size_t side = (first + s) % n_sides;
                    if (row.fn[side])
                        ticks[n_sides * c + side].push_back(
                            batch(row.fn[side], sides[side]->inputs[cell.set], cell.count));
                }
            }
        }
        // Medians and output wait until all pairs of the round are done, which keeps this work
        // from falling between its batches.
        for (std::size_t c = 0; c < n; ++c) {
            std::fprintf(out, "round %u %d %d", round, cells[c].row, cells[c].set);
            for (std::size_t side = 0; side < n_sides; ++side) {
                std::vector<std::uint64_t>& values = ticks[n_sides * c + side];
                // Empty when the side does not time the row, since pairs is at least 1; the test
                // also keeps an empty list from median. A median of 12000 ticks at 3e9 per second
                // over 400 calls prints as 10 ns.
                if (values.empty())
                    std::fprintf(out, " -");
                else
                    std::fprintf(out, " %.4f",
                                 median(values) * 1e9 / static_cast<double>(frequency) / cells[c].count);
            }
            std::fprintf(out, "\n");
        }
    }
    // The loop leaves before starting the round numbered here, so the index equals the number
    // completed.
    std::fprintf(out, "end %u\n", round);
    return 0;
}

// Options not named on the command line keep the defaults from host_options.
int host_main(int argc, char** argv, std::FILE* out, std::FILE* err) {
    host_options options;
    std::string error;
    if (!parse_host_options(argc, argv, options, error)) {
        std::fprintf(err, "%s\n", error.c_str());
        return 2;
    }
    return host_run(options, out, err);
}
