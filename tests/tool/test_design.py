"""The measuring design on a simulated machine: cheap start-up gets many short runs a round, expensive
start-up gets passes inside one run, and the rounds fill the budget."""
import random
import unittest

import support  # noqa: F401  (the package on sys.path)
from strbench.measure import calibration, design

PROGRAMS = {"test1": (3.2e-6, 25e-9), "test4": (2.0e-6, 20e-9), "test5": (9.0e-6, 60e-9)}
CHOICES = (64, 60, 50, 40, 32)


def probes(configurations):
    """{(name, program): Probe} of configurations {name: (start-up seconds, speed factor)}."""
    return {(name, program): calibration.Probe(line * factor, fastest * factor, startup)
            for name, (startup, factor) in configurations.items()
            for program, (line, fastest) in PROGRAMS.items()}


def simulated_seconds(d, ps, rng):
    """What the design's rounds take on a machine whose runs vary by up to 20 % either way."""
    total = 0.0
    for _ in range(d.rounds):
        for (name, program), p in ps.items():
            for _ in range(d.runs[name]):
                total += design.run_seconds(d, p, name, program) * rng.uniform(0.8, 1.2)
    return total


class Choose(unittest.TestCase):
    NATIVE = {"gcc": (0.003, 1.0), "clang": (0.003, 0.9), "gcc twin": (0.003, 1.0)}
    WINE = {"mingw": (0.15, 1.3)}

    def test_cheap_start_up_many_short_runs(self):
        ps = probes(self.NATIVE)
        d = design.choose(ps, 70.0, CHOICES)
        self.assertEqual(64, d.rounds)
        self.assertGreaterEqual(d.samples, 4)
        self.assertEqual({1}, set(d.passes.values()))
        # A run's lines last about a millisecond: test1 at 3.2 us a line, some 310 lines.
        self.assertLess(d.count["test1"] * 3.2e-6, 0.002)
        self.assertGreaterEqual(d.batch_seconds, design.MIN_BATCH_SECONDS)
        # Against one long batch a round at the same budget, the batches are many times shorter.
        # One long batch a round would give each run 70 s / 64 / 9 runs: some 120 ms, against 1 ms here.
        self.assertLess(d.count["test1"] * 3.2e-6, 0.01 * 70.0 / 64 / 9)

    def test_passes_where_they_pay(self):
        # The benefit chooses, by the modelled scatter of the rounds: where the start-up leaves room for one
        # run a round, passes in it; where it leaves several, alternating runs, a start-up above the threshold
        # notwithstanding (native programs under load start in 30-40 ms).
        cases = [("wine, one run a round", {"mingw": (0.3, 1.3)}, design.PASSES),
                 ("wine, two runs a round", {**self.NATIVE, "mingw": (0.15, 1.3)}, design.ALTERNATING),
                 ("native under load", {"gcc": (0.03, 1.0), "clang": (0.038, 0.9), "gcc twin": (0.03, 1.0)},
                  design.ALTERNATING),
                 ("native", self.NATIVE, design.ALTERNATING)]
        for why, configurations, kind in cases:
            with self.subTest(why):
                d = design.choose(probes(configurations), 70.0, CHOICES)
                self.assertEqual(d.kind, kind)
                other = design.plan(probes(configurations), 70.0, CHOICES,
                                    costly=frozenset() if d.expensive else frozenset(design.expensive(
                                        probes(configurations))))
                if design.expensive(probes(configurations)):
                    self.assertLessEqual(d.scatter(), other.scatter())
                    self.assertIn(f"{100 * d.scatter():.2f} %", d.why)
                    self.assertIn(f"{100 * other.scatter():.2f} %", d.why)
                else:
                    self.assertIn("passes cannot pay", d.why)
        d = design.choose(probes({"mingw": (0.3, 1.3)}), 70.0, CHOICES)
        self.assertEqual((d.runs["mingw"], d.passes["mingw"]), (1, d.samples))
        self.assertGreater(d.samples, 1)

    def test_rounds_and_samples_stay_within_the_budget(self):
        rng = random.Random(4)
        cases = [("native", self.NATIVE, 70.0), ("with wine", {**self.NATIVE, **self.WINE}, 70.0),
                 ("wine alone", self.WINE, 30.0), ("small budget", self.NATIVE, 5.0)]
        for why, configurations, budget in cases:
            with self.subTest(why):
                ps = probes(configurations)
                d = design.choose(ps, budget, CHOICES)
                self.assertLessEqual(d.predicted_seconds, budget)
                if d.samples < design.MAX_SAMPLES:  # not capped: the budget is spent
                    self.assertGreater(d.predicted_seconds, 0.9 * budget)
                self.assertLess(abs(simulated_seconds(d, ps, rng) / budget - 1.0), 0.1)

    def test_start_up_that_fills_the_budget_takes_fewer_rounds_then_says_so(self):
        ps = probes({"mingw": (0.5, 1.0)})
        d = design.choose(ps, 60.0, CHOICES)
        # 1.5 s a round of start-up alone: 40 rounds leave nothing for lines, 32 leave 0.375 s a round.
        self.assertEqual(32, d.rounds)
        self.assertGreater(d.passes["mingw"], 10)
        self.assertEqual((), d.notes)
        d = design.choose(ps, 10.0, CHOICES)
        self.assertEqual((32, 1), (d.rounds, d.samples))
        self.assertRegex(d.notes[0], "even 32 rounds of one sample each take longer than the budget of 10 s")

    def test_counts_have_two_significant_digits_and_a_ceiling(self):
        for count in design.choose(probes(self.NATIVE), 70.0, CHOICES).count.values():
            self.assertLessEqual(len(str(count).rstrip("0")), 2, count)
        huge = design.choose({("c", "test1"): calibration.Probe(1e-16, 1e-16, 0.0)}, 1e9, CHOICES)
        self.assertEqual(design.MAX_COUNT, huge.count["test1"])

    def test_a_fixed_count_is_kept(self):
        d = design.choose(probes(self.NATIVE), 70.0, CHOICES, fixed_count=5000)
        self.assertEqual({5000}, set(d.count.values()))

    def test_a_budget_that_is_not_a_positive_number(self):
        for budget in (0.0, -1.0, float("nan"), float("inf")):
            with self.subTest(budget=budget), self.assertRaises(ValueError):
                design.choose(probes(self.NATIVE), budget, CHOICES)


class Pace(unittest.TestCase):
    NATIVE = Choose.NATIVE

    def paced(self, d, budget, slowness):
        """The rounds' total seconds and samples on a machine slowness times slower than the model."""
        pacer, total, used = design.Pacer(d, budget), 0.0, []
        for _ in range(d.rounds):
            samples = pacer.samples()
            seconds = slowness * (d.fixed_seconds + samples * d.sample_seconds)
            pacer.done(seconds, samples)
            total += seconds
            used.append(samples)
        return total, used

    def test_a_slower_machine_gets_fewer_samples_and_the_budget_holds(self):
        d = design.choose(probes(self.NATIVE), 70.0, CHOICES)
        for slowness in (1.0, 1.3, 2.0, 0.8, 0.6):
            with self.subTest(slowness=slowness):
                total, used = self.paced(d, 70.0, slowness)
                self.assertLess(abs(total / 70.0 - 1.0), 0.1)
                if slowness > 1:
                    self.assertLessEqual(max(used), d.samples)
                else:  # faster than planned: more samples, up to twice the design's
                    self.assertGreaterEqual(min(used), d.samples)
                    self.assertLessEqual(max(used), design.FASTER_PACE * d.samples)

    def test_samples_asked_for_are_kept(self):
        d = design.choose(probes(self.NATIVE), 70.0, CHOICES, fixed_samples=8)
        self.assertEqual({8}, set(self.paced(d, 70.0, 2.0)[1]))


if __name__ == "__main__":
    unittest.main()
