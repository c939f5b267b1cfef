"""The measuring design on a simulated machine: cheap start-up gets many short runs a round, expensive
start-up gets passes inside two runs (or one), and the rounds fill the budget."""
import dataclasses
import math
import random
import unittest
from unittest import mock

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
        # The benefit chooses, by the modelled scatter of the rounds: wine's runs carry little scatter whole
        # and much that changes within them, so its samples go to passes wherever it is measured, in two runs
        # a round where two starts fit, in one where they do not; native programs starting cheaply keep
        # alternating runs.
        cases = [("wine alone", {"mingw": (0.3, 1.3)}, design.PASSES_TWICE),
                 ("wine beside native programs", {**self.NATIVE, "mingw": (0.15, 1.3)},
                  f"{design.ALTERNATING}, {design.PASSES_TWICE} for mingw"),
                 ("wine too slow to start twice a round", {"mingw": (0.5, 1.3)}, design.PASSES),
                 ("native under load", {"gcc": (0.03, 1.0), "clang": (0.038, 0.9), "gcc twin": (0.03, 1.0)},
                  design.PASSES_TWICE),
                 ("native", self.NATIVE, design.ALTERNATING)]
        for why, configurations, kind in cases:
            with self.subTest(why):
                ps = probes(configurations)
                d = design.choose(ps, 70.0, CHOICES)
                self.assertEqual(d.kind, kind)
                if not design.expensive(ps):
                    self.assertIn("passes cannot pay", d.why)
                    continue
                alternating = design.plan(ps, 70.0, CHOICES)
                self.assertLess(d.scatter(), alternating.scatter())
                for figure in (d.scatter(), alternating.scatter()):
                    self.assertIn(f"{100 * figure:.2f} %", d.why)
                runs = d.costly_runs
                self.assertEqual(runs, 1 if kind == design.PASSES else design.TWICE)
                self.assertEqual({(d.runs[n], d.passes[n]) for n in d.expensive}, {(runs, -(-d.samples // runs))})
                self.assertTrue(all(d.runs[n] == d.samples for n in d.runs if n not in d.expensive))

    def test_the_least_precise_comparison_chooses(self):
        # Wine beside native programs, where wine's passes in two runs leave the native programs' runs many
        # more samples: against alternating runs for all, every comparison the report makes is more precise,
        # the wine one too, and a comparison of the native programs alone would choose the same.
        ps = probes({**self.NATIVE, "mingw": (0.15, 1.3)})
        alternating = design.plan(ps, 70.0, CHOICES)
        d = design.choose(ps, 70.0, CHOICES, pairs=[("gcc", "clang"), ("gcc", "mingw"), ("gcc twin", "gcc")])
        self.assertEqual(d.costly_runs, design.TWICE)
        self.assertGreater(d.samples, 2 * alternating.samples)
        for pair in (("gcc", "mingw"), ("gcc twin", "gcc")):
            self.assertLess(d.scatter([pair]), alternating.scatter([pair]))
        # The pairs choose: under a model whose runs carry more of the scatter whole, alternating runs suit the
        # least precise configuration, passes in two runs for mingw the comparisons the report makes.
        pairs = [("gcc", "clang"), ("gcc", "mingw"), ("gcc twin", "gcc")]
        with mock.patch.object(design, "RUN_SCATTER", 0.02), mock.patch.object(design, "PASS_SCATTER", 0.01):
            ps = probes({**self.NATIVE, "mingw": (0.209, 1.3)})
            self.assertEqual(design.choose(ps, 78.4, CHOICES).kind, design.ALTERNATING)
            self.assertEqual(design.choose(ps, 78.4, CHOICES, pairs=pairs).kind,
                             f"{design.ALTERNATING}, {design.PASSES_TWICE} for mingw")
        # A pair of names not measured is left out; none left: the least precise configuration with its like.
        self.assertEqual(d.scatter([("gcc", "absent")]), d.scatter())
        self.assertAlmostEqual(d.scatter(), math.sqrt(2) * design.scatter(design.TWICE, d.passes["mingw"], d.rounds))

    def test_two_starts_only_where_each_run_has_a_pass(self):
        # Where two starts a round leave room for one pass, the one run with 64 passes is taken, costed with
        # the one start it makes.
        ps = probes({"mingw": (0.3, 1.3)})
        fixed, per_sample = design.round_cost(ps, design.counts(ps, frozenset({"mingw"})), frozenset({"mingw"}),
                                              design.TWICE)
        budget = 32 * (fixed + 1.5 * per_sample)
        d = design.choose(ps, budget, CHOICES)
        self.assertEqual((d.kind, d.costly_runs, d.runs["mingw"]), (design.PASSES, 1, 1))
        self.assertEqual(d.samples, design.MAX_SAMPLES)
        self.assertEqual(d.fixed_seconds, sum(p.startup_seconds for p in ps.values()))
        self.assertLessEqual(d.predicted_seconds, budget)

    def test_the_samples_shared_out_over_the_runs(self):
        # Odd samples: the first run takes the extra pass, the passes add up to the samples.
        cases = [(9, design.TWICE, [5, 4]), (8, design.TWICE, [4, 4]), (1, design.TWICE, [1]), (5, 1, [5])]
        for samples, runs, expected in cases:
            with self.subTest(samples=samples, runs=runs):
                d = design.Design({}, samples, {}, {"gcc": samples, "mingw": runs}, 32, 0.0, 0.0,
                                  expensive=frozenset({"mingw"}), costly_runs=runs)
                self.assertEqual(d.at(samples)[0]["mingw"], len(expected))
                self.assertEqual([d.passes_of("mingw", samples, k) for k in range(len(expected))], expected)
                self.assertEqual(d.passes_of("gcc", samples, 0), 1)

    def test_two_samples_a_round_before_more_rounds_of_one(self):
        # 64 rounds hold one sample, 32 hold two: two, since a round of one run a side takes its placement
        # offsets against the rounds' drift. Where no choice holds two, the most rounds of one.
        ps = probes(self.NATIVE)
        per_sample = design.round_cost(ps, {p: 300 for p in PROGRAMS}, frozenset())[1]
        for budget, expected in ((70 * per_sample, (32, 2)), (50 * per_sample, (50, 1))):
            with self.subTest(budget=budget):
                d = design.plan(ps, budget, CHOICES, fixed_count=300)
                self.assertEqual((d.rounds, d.samples), expected)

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

    def test_two_samples_a_round_at_least_where_the_design_has_them(self):
        # Far slower than planned: the rounds keep two runs a side, and the budget is missed (said: budget_note).
        d = design.choose(probes(self.NATIVE), 70.0, CHOICES)
        self.assertEqual(set(self.paced(d, 70.0, 1000.0)[1][1:]), {design.TWICE})
        one = dataclasses.replace(d, samples=1)
        self.assertEqual(set(self.paced(one, 70.0, 1000.0)[1]), {1})

    def test_samples_asked_for_are_kept(self):
        d = design.choose(probes(self.NATIVE), 70.0, CHOICES, fixed_samples=8)
        self.assertEqual({8}, set(self.paced(d, 70.0, 2.0)[1]))


if __name__ == "__main__":
    unittest.main()
