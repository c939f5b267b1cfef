// The in-process host with fake libraries (fake_libraries.cpp) and the fake tick source: each fake
// call moves the ticks on by its row's cost, readings themselves take no time.
#include "fake_libraries.h"
#include "fake_ticks.h"
#include "host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct host_outcome {
    int status;
    std::vector<std::string> out; // lines
    std::string err;
};

// Takes over the file: it is closed here, so a file can be read once. The rewind is needed because
// writing left the position at the end.
std::string read_all(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

// Runs host_main as a command line would, on temporary files, with the clock and the call record
// reset so that runs do not affect one another.
host_outcome run_host(std::vector<std::string> args) {
    // With step 0 a reading costs nothing, so the time of a batch is the sum of its rows' costs.
    // At the frequency set next, one tick is one nanosecond.
    fake_ticks_set(1000, 0);
    fake_ticks_set_frequency(1000000000u);
    fake_libraries_clear();
    // Has to come before the pointers are collected, since inserting moves the strings that argv
    // points into.
    args.insert(args.begin(), "strbench_host");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = host_main(static_cast<int>(argv.size()), argv.data(), out, err);
    host_outcome outcome{status, {}, read_all(err)};
    std::istringstream lines(read_all(out));
    // getline drops the newlines, and empty output gives no lines at all, which the tests of
    // refused runs rely on.
    for (std::string line; std::getline(lines, line);)
        outcome.out.push_back(line);
    return outcome;
}

std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        // A line shorter than the prefix compares unequal. Callers end a prefix with a space so
        // that "count 1 " does not also match a line of row 10.
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line);
    }
    return found;
}

// The timed calls: those after the line check's (every row of both sides, each input set twice).
std::string timed_sides(int checked_calls) {
    std::string sides;
    const std::vector<fake_call>& calls = fake_libraries_calls();
    // The line check's calls come first in the record, so skipping their number leaves the timed
    // ones.
    for (std::size_t i = static_cast<std::size_t>(checked_calls); i < calls.size(); ++i)
        sides += calls[i].side;
    return sides;
}

} // namespace

// Three rows on two input sets make six cells, hence six count lines and 3 * 6 = 18 round lines. A
// round line holds the round, row and input set, then the nanoseconds per call of each side, with
// "-" where a side lacks the row.
TEST(HostTest, TimesEachSideWithItsOwnRowsAndPrintsEveryRound) {
    const host_outcome r = run_host({"--count", "10", "--rounds", "3", "--pairs", "2", "a", "b"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.front(), "host 1 test1 1000000000");
    EXPECT_EQ(starting(r.out, "row "),
              (std::vector<std::string>{"row 0 AB sprintf", "row 1 AB fast", "row 2 B only b"}));
    EXPECT_EQ(starting(r.out, "count ").size(), 6u);
    EXPECT_EQ(starting(r.out, "count 0 0 "), std::vector<std::string>{"count 0 0 10"});
    const std::vector<std::string> rounds = starting(r.out, "round ");
    ASSERT_EQ(rounds.size(), 3u * 6u);
    for (int round = 0; round < 3; ++round) {
        const std::string at = "round " + std::to_string(round) + " ";
        std::vector<std::string> of_round = starting(rounds, at);
        // Sorted so that the comparison does not depend on the order in which a round prints its
        // cells.
        std::sort(of_round.begin(), of_round.end());
        EXPECT_EQ(of_round,
                  (std::vector<std::string>{at + "0 0 100.0000 110.0000", at + "0 1 100.0000 110.0000",
                                            at + "1 0 10.0000 10.0000", at + "1 1 10.0000 10.0000",
                                            at + "2 0 - 5.0000", at + "2 1 - 5.0000"}));
    }
    EXPECT_EQ(r.out.back(), "end 3");
}

// Four cells, two sides, two pairs and two rounds at one call a batch make 32 timed calls, eight
// to each quoted piece of the expected string.
TEST(HostTest, AlternatesTheSidesPairByPairAndRoundByRoundOverInterleavedCells) {
    const host_outcome r = run_host({"--count", "1", "--rounds", "2", "--pairs", "2", "a", "a2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Two rows of two input sets, each checked twice, on each side.
    const int checked = 2 * 2 * 2 * 2;
    // Round 0: A first in pair 0, B first in pair 1; round 1 the other way round.
    EXPECT_EQ(timed_sides(checked), "aAaAaAaA"
                                    "AaAaAaAa"
                                    "AaAaAaAa"
                                    "aAaAaAaA");
    // Cells interleaved: each pair passes over every cell, round 1 starting at the second.
    const std::vector<fake_call>& calls = fake_libraries_calls();
    std::string cells;
    // Two neighbouring calls are the two sides of one cell, so every second call is enough to name
    // it: "f1" is row fast on input set 1, told from set 0 by its line number.
    for (std::size_t i = checked; i < calls.size(); i += 2)
        cells += calls[i].row.substr(0, 1) + (calls[i].line == 1u ? "0" : "1") + " ";
    EXPECT_EQ(cells, "s0 s1 f0 f1 s0 s1 f0 f1 s1 f0 f1 s0 s1 f0 f1 s0 ");
}

// The two libraries hold equal text at different addresses, so the file pointer a call received
// shows whose inputs it was given.
TEST(HostTest, GivesEachSideItsOwnLibrarysInputs) {
    const host_outcome r = run_host({"--rounds", "1", "--pairs", "1", "a", "a2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // If the addresses were equal, the pointer comparison below could not tell the sides apart.
    ASSERT_NE(fake_libraries_file1("a"), fake_libraries_file1("a2"));
    int calls = 0;
    for (const fake_call& call : fake_libraries_calls()) {
        // Looks at input set 1 alone, the one with this line number, because fake_libraries_file1
        // gives that set's file name.
        if (call.line != 1234567890u)
            continue;
        ++calls;
        EXPECT_EQ(call.file, fake_libraries_file1(call.side == 'a' ? "a" : "a2"))
            << call.side << " " << call.row;
    }
    // The line check alone makes 2 rows * 2 sides * 2 calls = 8 on this input set, so more than 8
    // shows that timed calls were compared too.
    EXPECT_GT(calls, 8);
}

// Four cells are shared by three sides and two belong to b alone, so a pair makes 4 * 3 + 2 = 14
// calls. The leading side moves on by one in each pair: aAb, Aba, baA.
TEST(HostTest, TurnsTheFirstOfThreeSidesPairByPair) {
    const host_outcome r = run_host({"--count", "1", "--rounds", "1", "--pairs", "3", "a", "a2", "b"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(starting(r.out, "round 0 0 0 "),
              std::vector<std::string>{"round 0 0 0 100.0000 100.0000 110.0000"});
    EXPECT_EQ(starting(r.out, "round 0 2 1 "), std::vector<std::string>{"round 0 2 1 - - 5.0000"});
    // Rows: a's two, a2's two, b's three, each input set twice.
    const int checked = (2 + 2 + 3) * 2 * 2;
    // Six cells a pair (the row only b has timed alone), the first side turning A, B, C.
    EXPECT_EQ(timed_sides(checked), "aAbaAbaAbaAbbb"
                                    "AbaAbaAbaAbabb"
                                    "baAbaAbaAbaAbb");
}

// A refused row loses its timing but does not stop the run: the status stays 0, the reason goes to
// the error output, and sound rows are still measured.
TEST(HostTest, RefusesEachRowWhoseLineIsWrongAndMeasuresTheRest) {
    const host_outcome r = run_host({"--count", "2", "--rounds", "1", "a", "wrong"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct refusal {
        const char* row;
        const char* why;
    };
    const refusal refusals[] = {
        {"wrong line",
         "built \"a.c(1): test> dummy message\n\" instead of \"a.c(1) : test> dummy message\n\""},
        {"two lines", "handed over 2 lines instead of one"},
        {"no line", "handed over 0 lines instead of one"},
        {"throws", "threw: out of luck"},
    };
    for (const refusal& x : refusals) {
        const std::string named =
            std::string("side B: row \"") + x.row + "\" refused, not timed: input set 0: ";
        EXPECT_NE(r.err.find(named + x.why), std::string::npos) << x.row << "\n" << r.err;
    }
    // The refusals quote row names, so a quoted "sprintf" would mean that the sound row had been
    // refused as well.
    EXPECT_EQ(r.err.find("\"sprintf\""), std::string::npos) << r.err;
    // The first side's rows are numbered first, then those found only on the second. Letters name
    // the sides that can be timed; "-" means none is left, and such a row gets no round lines.
    EXPECT_EQ(starting(r.out, "row "),
              (std::vector<std::string>{"row 0 AB sprintf", "row 1 A fast", "row 2 - wrong line",
                                        "row 3 - two lines", "row 4 - no line", "row 5 - throws"}));
    EXPECT_EQ(starting(r.out, "round 0 0 0 "), std::vector<std::string>{"round 0 0 0 100.0000 100.0000"});
    EXPECT_EQ(starting(r.out, "round 0 1 0 "), std::vector<std::string>{"round 0 1 0 10.0000 -"});
    EXPECT_TRUE(starting(r.out, "round 0 2 ").empty());
}

// The same library serves as both sides. Its "cut" row builds sets 0 to 3 correctly and fails on
// set 4, which is enough to drop it from the timing, leaving sprintf's five cells.
TEST(HostTest, ChecksAndTimesTheLongestLinesOfFiveInputSets) {
    const host_outcome r = run_host({"--count", "1", "--rounds", "1", "--pairs", "1", "sweep", "sweep"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The 1000-byte message's line is kept whole: the row that cuts it is refused on it alone.
    EXPECT_NE(r.err.find("side A: row \"cut\" refused, not timed: input set 4: built \"a.c(1) : test> dummy"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("\"sprintf\""), std::string::npos) << r.err;
    EXPECT_EQ(starting(r.out, "row "), (std::vector<std::string>{"row 0 AB sprintf", "row 1 - cut"}));
    std::vector<std::string> rounds = starting(r.out, "round 0 ");
    std::sort(rounds.begin(), rounds.end());
    EXPECT_EQ(rounds,
              (std::vector<std::string>{"round 0 0 0 100.0000 100.0000", "round 0 0 1 100.0000 100.0000",
                                        "round 0 0 2 100.0000 100.0000", "round 0 0 3 100.0000 100.0000",
                                        "round 0 0 4 100.0000 100.0000"}));
}

// With a single side there is nothing to alternate, but the cells are still interleaved and round
// 1 still starts at the second cell.
TEST(HostTest, TimesOneSideAloneCellByCell) {
    const host_outcome r = run_host({"--count", "1", "--rounds", "2", "--pairs", "2", "b"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(starting(r.out, "row "),
              (std::vector<std::string>{"row 0 A sprintf", "row 1 A fast", "row 2 A only b"}));
    EXPECT_EQ(starting(r.out, "round 1 2 1 "), std::vector<std::string>{"round 1 2 1 5.0000"});
    EXPECT_EQ(starting(r.out, "round ").size(), 2u * 6u);
    // Three rows of two input sets, each checked twice; then each pair passes over the six cells.
    const std::vector<fake_call>& calls = fake_libraries_calls();
    std::string cells;
    // One side makes one call per cell, so here every call names a cell: 6 cells * 2 pairs * 2
    // rounds = 24 entries.
    for (std::size_t i = 3 * 2 * 2; i < calls.size(); ++i)
        cells += calls[i].row.substr(0, 1) + (calls[i].line == 1u ? "0" : "1") + " ";
    EXPECT_EQ(cells, "s0 s1 f0 f1 o0 o1 s0 s1 f0 f1 o0 o1 s1 f0 f1 o0 o1 s0 s1 f0 f1 o0 o1 s0 ");
    EXPECT_EQ(r.out.back(), "end 2");
}

// These runs must end with status 2 before any row is called, so neither the line check nor a
// timing may have begun, and the regular output stays empty.
TEST(HostTest, MeasuresNothingWhereTheSidesCannotBeCompared) {
    struct failing {
        const char* a;
        const char* b;
        const char* said;
    };
    // "other" has the same rows and inputs as "a" but names another program, while "inputs"
    // differs in one file name. The first failing side is the one reported.
    const failing cases[] = {
        {"missing", "a", "side A: no library missing"},
        {"a", "missing", "side B: no library missing"},
        {"a", "other", "the sides are libraries of different programs: test1 and test4"},
        {"a", "inputs", "the sides' input sets differ"},
        {"old", "a", "side A: old: entry table of version 2, this host reads 1"},
    };
    for (const failing& c : cases) {
        const host_outcome r = run_host({"--rounds", "1", c.a, c.b});
        EXPECT_EQ(r.status, 2) << c.a << " " << c.b;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << c.a << " " << c.b;
        EXPECT_EQ(fake_libraries_calls().size(), 0u) << "a row was called: " << c.a << " " << c.b;
    }
}

// A cell's count is the batch length divided by the cost on the slower side, rounded up, and both
// sides use it.
TEST(HostTest, CalibratesEachCellsCountToTheBatchLengthOfItsSlowerSide) {
    // 10 microseconds: sprintf at 110 ns a call on side B, fast at 10 ns on both.
    const host_outcome r = run_host({"--rounds", "1", "a", "b"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 10000 ns / 110 ns = 90.9, which becomes 91; side A's 100 ns alone would have given 100.
    EXPECT_EQ(starting(r.out, "count 0 "), (std::vector<std::string>{"count 0 0 91", "count 0 1 91"}));
    EXPECT_EQ(starting(r.out, "count 1 "), (std::vector<std::string>{"count 1 0 1000", "count 1 1 1000"}));
    // Only side B has this row, so its 5 ns decides: 10000 / 5 = 2000.
    EXPECT_EQ(starting(r.out, "count 2 "), (std::vector<std::string>{"count 2 0 2000", "count 2 1 2000"}));
    // A batch ten times as long gives ten times the count: 100000 / 10 = 10000.
    const host_outcome longer = run_host({"--rounds", "1", "--batch-us", "100", "a", "b"});
    EXPECT_EQ(starting(longer.out, "count 1 0 "), std::vector<std::string>{"count 1 0 10000"});
}

TEST(HostTest, MeasuresRoundsUntilItsTimeHasPassed) {
    // One round of a against a2 at one call a batch, one pair: (100 + 100 + 10 + 10) * 2 ticks.
    struct timed {
        const char* seconds;
        const char* rounds;
    };
    // A round takes 440 ns, and the time is compared after a whole round, so even 0 seconds gives
    // one. After two rounds 880 ns have passed: enough for 879, one short of 881, which therefore
    // takes a third.
    const timed cases[] = {{"0", "end 1"}, {"0.000000879", "end 2"}, {"0.000000881", "end 3"}};
    for (const timed& c : cases) {
        const host_outcome r = run_host({"--count", "1", "--pairs", "1", "--seconds", c.seconds, "a", "a2"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.back(), c.rounds) << c.seconds;
    }
}

TEST(HostTest, RefusesACommandLineItCannotRead) {
    // Covers runs without a side, an unknown option, an option at the end without its value, and
    // values that are zero, negative or not a number. In "--rounds a b" the "a" stands where the
    // number belongs.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--rounds", "1"},
        {"a", "b", "c"},
        {"--rounds", "a", "b"},
        {"--pairs", "0", "a", "b"},
        {"--batch-us", "0", "a", "b"},
        {"--seconds", "-1", "a", "b"},
        {"--count", "x", "a", "b"},
        {"--fast", "1", "a", "b"},
        {"a", "b", "--rounds"},
    };
    for (const std::vector<std::string>& args : bad) {
        const host_outcome r = run_host(args);
        // The first argument labels a failing case; the empty command line has none, and front()
        // on it would be undefined.
        EXPECT_EQ(r.status, 2) << (args.empty() ? std::string() : args.front());
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(r.err.empty());
    }
}
