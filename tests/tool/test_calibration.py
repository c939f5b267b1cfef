"""Calibration: the probes of a calibration run and the measuring design planned from them."""
import io
import os
import re
import tempfile
import unittest
from unittest import mock

import fakes
import support
from strbench.build import cmake
from strbench.measure import calibration, design, progress, runner
from strbench.data import parse, results


class Rounds(unittest.TestCase):
    """Without a fixed number of rounds, fewer are measured where start-up leaves too little of the
    budget for the batches."""

    # Five programs in five configurations, a run 0.05 s of start-up (0.15 s under wine).
    PROBES = {(c, f"test{i}"): calibration.Probe(5e-6, 50e-9, 0.15 if c == "mingw" else 0.05)
              for c in ("gcc", "clang", "libcxx", "mingw", "twin") for i in range(1, 6)}

    def test_the_choices_keep_the_order_balanced(self):
        cases = [((64, 32, 10), [64, 60, 50, 40, 32]),
                 ((64, 32, 4), [64, 60, 56, 52, 48, 44, 40, 36, 32]),
                 ((60, 32, 10), [60, 50, 40, 32]),
                 ((20, 32, 10), [20]),  # fewer asked for than the floor: as asked
                 ((64, 32, 40), [64, 40, 32])]
        for arguments, choices in cases:
            with self.subTest(arguments):
                self.assertEqual(calibration.round_choices(*arguments), choices)

    def choose(self, budget, fewest=32):
        # A machine whose runs share no scatter of their own: the design holding the most samples in all
        # wins, here passes for every configuration.
        cells = [(cmake.BuildTree(c, "", {}), p) for c, p in self.PROBES]
        with mock.patch.object(design, "RUN_SCATTER", 0.0):
            return calibration.choose_design(self.PROBES, cells, None, None, 64, budget, 1.0, fewest, 10)

    def test_fewer_rounds_where_the_budget_cannot_hold_them(self):
        # 1.75 s of start-up a round for each start of every configuration (each starts slowly here, so each
        # takes its samples as passes, in two runs where their 3.5 s fit) and some 25 ms of lines a pass;
        # calibration took 1 s. Fewer rounds where 64 of two samples do not fit, or where fewer hold many
        # more passes in all; a note where 64 of one start and one sample do not fit.
        start_up = sum(p.startup_seconds for p in self.PROBES.values())
        for budget, rounds, fits, note in ((300, 64, True, False), (250, 50, True, False), (200, 40, True, False),
                                           (100, 32, True, True), (60, 32, True, True), (50, 32, False, True),
                                           (30, 32, False, True)):
            with self.subTest(budget=budget):
                chosen = self.choose(budget)
                self.assertEqual(chosen.repetitions, rounds)
                predicted = chosen.extra["predicted_seconds"]
                self.assertGreaterEqual(predicted, 1.0 + rounds * start_up)
                if fits:
                    self.assertLessEqual(predicted, budget)
                    self.assertGreater(predicted, 0.9 * budget)  # the rest goes to passes
                else:  # not even the fewest rounds fit: said so
                    self.assertGreater(predicted, budget)
                    self.assertTrue(any("take longer than the --budget" in n for n in chosen.notes), chosen.notes)
                fewer = [n for n in chosen.notes if n.startswith(f"{rounds} rounds instead of 64")]
                self.assertEqual(len(fewer), note, chosen.notes)

    def test_the_note_names_a_budget_that_measures_the_rounds(self):
        # Where 64 rounds of one sample do not fit, the note names the smallest budget (in steps of 5 s) at
        # which the design takes 64 rounds: more than they need, since it takes fewer rounds of two starts
        # and two samples before more of one.
        note = next(n for n in self.choose(80).notes if "instead of 64" in n)
        budget = float(re.search(r"--budget (\d+) measures 64 rounds", note).group(1))
        self.assertEqual(self.choose(budget).repetitions, 64)
        self.assertLess(self.choose(budget - calibration.BUDGET_STEP).repetitions, 64)
        self.assertFalse([n for n in self.choose(budget).notes if "instead of 64" in n])

    def test_rounds_asked_for_are_kept(self):
        chosen = self.choose(60, fewest=None)
        self.assertEqual(chosen.repetitions, 64)
        self.assertGreater(chosen.extra["predicted_seconds"], 60)
        self.assertTrue(any("take longer than the --budget of 60 s" in n for n in chosen.notes), chosen.notes)

    def test_each_runs_timeout_follows_its_predicted_time(self):
        chosen = self.choose(200)
        for key, seconds in chosen.predicted.items():
            with self.subTest(key):
                self.assertAlmostEqual(seconds, design.run_seconds(chosen.design, self.PROBES[key], *key))
                self.assertGreater(chosen.timeouts[key], seconds)


class StartUpModel(unittest.TestCase):
    """A run takes start-up + count * line time; the probes must give back the start-up."""

    REPORT = parse.parse_report(b"*** 1000\n\n,sprintf ,  0.100,  0.300,\n")  # 0.4 us per line

    def probe(self, long_seconds, short_seconds, between=0.0):
        outcome = runner.Outcome(0, b"", b"", long_seconds)
        return calibration.probe_of(self.REPORT, outcome, 1000, between, [(s, 1) for s in short_seconds])

    def test_start_up_apart_from_the_lines(self):
        line = 0.4e-6
        cases = [  # (calibration run, start-up runs, start-up)
            (0.05 + 1000 * line, [0.05 + line, 0.05 + line], 0.05),  # the model exactly
            (2.0, [0.05 + line, 0.05 + line], 0.05),  # one slow spell in the calibration run
            (0.05 + 1000 * line, [3.0, 0.05 + line], 0.05),  # and in a start-up run
            (0.2 + 1000 * line, [], 0.2),  # no start-up run worked: the calibration run's remainder
            (0.0001, [0.0], 0.0),  # faster than its own report: never below nothing
        ]
        for long_seconds, short_seconds, startup in cases:
            with self.subTest(long=long_seconds, short=short_seconds):
                probe = self.probe(long_seconds, short_seconds)
                self.assertAlmostEqual(probe.startup_seconds, startup, delta=1e-6)
                self.assertAlmostEqual(probe.line_seconds, line)
        self.assertAlmostEqual(self.probe(0.05 + 1000 * line, [0.05 + line] * 2, 0.01).startup_seconds, 0.06,
                               delta=1e-6)

    def test_typical_start_up(self):
        cases = [([0.07, 0.12, 0.07], (0.07 * 2 + 0.12) / 3),  # steps: their mean, not the median's 0.07
                 ([0.05, 2.0, 0.05, 0.06], (0.05 * 2 + 0.06) / 3),  # a slow spell left out
                 ([0.0, 0.0], 0.0)]
        for samples, expected in cases:
            with self.subTest(samples):
                self.assertAlmostEqual(calibration.typical(samples), expected)


class StartUp(unittest.TestCase):
    """The start-up of a run, measured in calibration, is part of every prediction: fake programs
    on a machine whose runs take start-up + count x their report's time per line (fakes.Machine), and
    a clock that shows the tool's own time between the runs."""

    STARTUP = 0.3  # seconds of each run besides its lines

    def calibrate(self, machine, programs=("test1", "test2"), clock=None):
        """The probes of calibrating the programs of a fake gcc build at count 100 on the machine, and
        its runs."""
        with tempfile.TemporaryDirectory() as tmp:
            support.FakeBuild(tmp)
            gcc = cmake.read_configuration("gcc", os.path.join(tmp, "gcc"))
            recorder = results.Recorder(results.new({}, [gcc], {}, 1))
            probes = calibration.calibrate([(gcc, p) for p in programs], 100, None, recorder, 60,
                                           progress.Progress(io.StringIO()), clock or machine.clock,
                                           machine.execute)[0]
        return probes, machine.ran()

    def test_the_prediction_holds_the_start_up(self):
        probes, _ = self.calibrate(fakes.Machine(self.STARTUP))
        for key, probe in probes.items():
            with self.subTest(key):
                self.assertAlmostEqual(probe.startup_seconds, self.STARTUP)
        self.assertAlmostEqual(probes["gcc", "test1"].line_seconds, 3.999e-6)  # gcc-test1.out's cells added up
        plan = design.choose(probes, 20.0, [10])
        self.assertAlmostEqual(design.run_seconds(plan, probes["gcc", "test1"], "gcc", "test1"),
                               self.STARTUP + plan.passes["gcc"] * plan.count["test1"] * 3.999e-6)
        self.assertGreaterEqual(plan.predicted_seconds, 10 * len(probes) * self.STARTUP)
        self.assertLessEqual(plan.predicted_seconds, 20.0)
        # Start-up alone over the budget: a prediction that says so.
        over = design.choose(probes, 2.0, [10])
        self.assertGreater(over.predicted_seconds, 2.0)

    def test_a_slow_calibration_run_does_not_make_the_start_up(self):
        # The calibration run, the program's first call, takes 2 s more than its start-up runs.
        machine = fakes.Machine(self.STARTUP, faults={("test1", 1): {"extra": 2.0}})
        probes, ran = self.calibrate(machine, ["test1"])
        self.assertEqual([arguments for _, _, arguments in ran],
                         [["-c100"]] + [[f"-c{calibration.STARTUP_COUNT}"]] * calibration.STARTUP_RUNS)
        self.assertAlmostEqual(probes["gcc", "test1"].startup_seconds, self.STARTUP)

    def test_a_configurations_start_up_is_pooled_over_its_programs(self):
        # Start-up in steps of 0.1 s and 0.3 s: one start-up run of each program is slow, a different one
        # of each, and test2's calibration run meets a slow spell of 2 s more.
        def startup(program, call):
            return 0.3 if (program, call) in (("test1", 2), ("test2", 3)) else 0.1

        probes, _ = self.calibrate(fakes.Machine(startup, faults={("test2", 1): {"extra": 2.0}}))
        one, two = probes["gcc", "test1"].startup_seconds, probes["gcc", "test2"].startup_seconds
        self.assertAlmostEqual(one, two)
        # The mean of the five samples (0.1, 0.3, 0.1, 0.1, 0.3) but the slow spell's; each cell's
        # median alone would say 0.1, the slow spell 2.1.
        self.assertAlmostEqual(one, (3 * 0.1 + 2 * 0.3) / 5)

    def test_the_tools_own_time_is_shared_out_over_the_runs(self):
        plain, _ = self.calibrate(fakes.Machine(self.STARTUP))
        shared, _ = self.calibrate(fakes.Machine(self.STARTUP, overhead=0.5))  # 0.5 s of the tool's own per run
        # The phase's start and end on a clock of its own: 100 s, nearly all of it the tool's own.
        ticks, machine = iter([0.0, 100.0]), fakes.Machine(self.STARTUP)
        lasting, ran = self.calibrate(machine, clock=lambda: next(ticks))
        between = (100.0 - machine.now) / len(ran)  # machine.now: the programs' time
        for key in plain:
            with self.subTest(key):
                self.assertAlmostEqual(shared[key].startup_seconds, plain[key].startup_seconds + 0.5)
                self.assertAlmostEqual(lasting[key].startup_seconds, plain[key].startup_seconds + between)

    def test_a_real_run_measures_the_start_up(self):
        """The one real-process case: runner.execute's outcome holds the program's whole run, so that
        a program that sleeps before its report has at least that sleep as its start-up (a lower bound,
        which no load can break)."""
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp, "sleep 0.1")
            gcc = cmake.read_configuration("gcc", os.path.join(tmp, "gcc"))
            recorder = results.Recorder(results.new({}, [gcc], {}, 1))
            probes = calibration.calibrate([(gcc, "test2")], 100, None, recorder, 60, progress.Progress(io.StringIO()),
                                           lambda: 0.0)[0]
            arguments = [args for _, _, args in support.started_programs(fake.started)]
        self.assertEqual(arguments, [["-c100"]] + [[f"-c{calibration.STARTUP_COUNT}"]] * calibration.STARTUP_RUNS)
        self.assertGreaterEqual(probes["gcc", "test2"].startup_seconds, 0.1)


if __name__ == "__main__":
    unittest.main()
