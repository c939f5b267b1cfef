"""No verdict without the power for one: the reasons in place of "same", and what would help."""
import dataclasses
import random
import unittest

import machine
import support  # noqa: F401  (the package on sys.path)
from strbench.stats import correction, paired, power, sensitivity

RANK = paired.SIGNED_RANK


def comparison(verdict, rounds=64):
    return paired.Comparison(rounds, 1.0, None, None, 0.5, 0, 0, verdict, test=RANK)


class Reasons(unittest.TestCase):
    def test_reasons(self):
        # rounds, twin, detectable difference, reason
        for rounds, twin, detectable, expected in (
                (0, True, 0.02, "too few rounds"),
                (1, True, 0.02, "too few rounds"),  # --repetitions 1
                (5, False, None, "too few rounds"),  # before the twin: no test rejects in 5 rounds
                (6, True, 0.02, None),  # 6 rounds all one way can reject
                (64, False, 0.02, "no twin"),  # a figure without a twin is not read
                (64, True, 0.12, "too noisy"),
                (64, True, None, "too noisy"),  # not even 100 % seen
                (64, True, 0.10, None)):  # at the limit
            with self.subTest(rounds=rounds, twin=twin, detectable=detectable):
                self.assertEqual(power.reason(rounds, twin, detectable, test=RANK), expected)
        self.assertEqual(power.reason(64, True, 0.04, limit=0.03), "too noisy")

    def test_only_same_gives_way(self):
        # verdict, twin, detectable difference, the verdict shown
        for verdict, twin, detectable, shown in (
                ("same", True, 0.05, "same"),
                ("same", False, 0.05, "no twin"),
                ("same", True, 0.3, "too noisy"),
                ("slower", False, None, "slower"),  # its p already says it is not the noise
                ("faster", True, 0.3, "faster"),
                (None, False, None, None)):  # no paired round: no verdict at all
            with self.subTest(verdict=verdict, twin=twin):
                self.assertEqual(power.verdict(comparison(verdict), twin, detectable), shown)
        self.assertEqual(power.verdict(comparison("same", rounds=3), True, 0.01), "too few rounds")
        self.assertIsNone(power.verdict(None, True, 0.01))


class Advice(unittest.TestCase):
    def test_budget(self):
        # The detectable difference shrinks as 1 / sqrt(budget): twice the difference, four times the budget,
        # rounded up to 5 s.
        for budget, detectable, expected in ((75, 0.2, 300), (75, 0.101, 80), (75, 0.05, 20), (75, None, None),
                                             (None, 0.2, None), (10, 0.01, 5)):
            with self.subTest(budget=budget, detectable=detectable):
                self.assertEqual(power.budget_for(budget, detectable), expected)

    def test_sentences(self):
        cases = [
            # --repetitions 1 that measured 3 s: six rounds at that pace, not six times the --budget
            ((power.TOO_FEW_ROUNDS, 1, 3), "no verdict of same (too few rounds): 1 round cannot reject no "
             "difference; what would help: 6 rounds at least, where 1 ran: --repetitions 6 or more, about 20 s "
             "at this run's pace"),
            ((power.TOO_FEW_ROUNDS, 5, None), "no verdict of same (too few rounds): 5 rounds cannot reject no "
             "difference; what would help: 6 rounds at least, where 5 ran: --repetitions 6 or more"),
            ((power.NO_TWIN, 64, 75), "no verdict of same (no twin): without a twin the noise is not measured; "
             "what would help: --twin on, whose measured noise a verdict of same needs"),
            ((power.TOO_NOISY, 64, 75, 0.146), "no verdict of same (too noisy): the detectable difference, 14.6 %, "
             "is above the 10 % a verdict of same needs; what would help: a --budget of about 160 s, to see 10 %"),
            ((power.TOO_NOISY, 64, None, 0.2), "no verdict of same (too noisy): the detectable difference, 20.0 %, "
             "is above the 10 % a verdict of same needs; what would help: about 4.0 times the rounds, to see 10 %"),
            ((power.TOO_NOISY, 64, 75, None), "no verdict of same (too noisy): the detectable difference, over "
             "100 %, is above the 10 % a verdict of same needs; what would help: this run does not see even 100 %: "
             "far more rounds, or a quieter machine, to see 10 %"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(power.text(*args, test=RANK), expected)
        self.assertIsNone(power.text(None))

    def test_cells_that_cannot_see(self):
        # Some cells above the bar while the run's median is within it: their count, their median figure and
        # the time that brings that figure to the bar, from the seconds measured.
        self.assertEqual(power.blind_text(37, 47, "the change table", 0.133, 40),
                         "no verdict of same in 37 of 47 cells of the change table (too noisy: each sees more than "
                         "the 10 % a verdict of same needs, 13.3 % at their median); what would help: a --budget "
                         "of about 75 s brings half of them to 10 %")
        self.assertIn("over 100 %", power.blind_text(2, 47, "t", None, 40))
        self.assertIsNone(power.blind_text(0, 47, "t", None, 40))


def verdicts(run, name, twin=True):
    """The run's verdicts of name against "A" with the signed-rank test, each "same" put to power.verdict
    with the run's detectable difference (the median over the twin's cells); and that difference."""
    other = [paired.compare(a, b, test=RANK) for a, b in machine.pairs(run, name)]
    if not twin:
        qs = correction.adjust([c.p for c in other])
        return [power.verdict(dataclasses.replace(c, q=q, verdict=paired.judge(c.median, q)), False, None)
                for c, q in zip(other, qs)], None
    pairs = machine.pairs(run, machine.TWIN)
    twins = [paired.compare(a, b, test=RANK) for a, b in pairs]
    floor = paired.noise_floor([c.median for c in twins]) or 0.0
    ps = [c.p for c in twins + other]
    qs = correction.adjust(ps)[len(twins):]
    cells = sensitivity.per_cell(machine.ratios(run, machine.TWIN), floor, correction.cutoff(ps), test=RANK)
    detectable = sensitivity.summary(cells).median
    judged = [dataclasses.replace(c, q=q, verdict=paired.judge(c.median, q, floor)) for c, q in zip(other, qs)]
    return [power.verdict(c, True, detectable) for c in judged], detectable


class Simulated(unittest.TestCase):
    """On the simulated machine: a run that cannot see a difference gives its reason, never "same"."""

    def test_no_same_without_the_power(self):
        rng = random.Random(22)
        # rounds, factor of B, twin, machine's cell jitter, the verdicts allowed
        for rounds, factor, twin, jitter, allowed in (
                (1, 1.0, True, 0.03, {"too few rounds"}),  # --repetitions 1
                (5, 1.0, True, 0.03, {"too few rounds"}),
                (5, 1.5, True, 0.03, {"too few rounds"}),  # even a large difference: 5 rounds cannot reject
                (64, 1.0, False, 0.03, {"no twin"}),
                (64, 1.2, False, 0.03, {"slower"}),  # without a twin a clear difference still stands
                (64, 1.0, True, 0.6, {"too noisy"})):
            with self.subTest(rounds=rounds, factor=factor, twin=twin, jitter=jitter):
                run = machine.simulate({"A": 1.0, "B": factor, machine.TWIN: 1.0}, rng, rounds=rounds,
                                       cell_jitter=jitter)
                found, _ = verdicts(run, "B", twin)
                self.assertEqual(set(found), allowed)

    def test_same_where_the_run_can_see(self):
        # The same machine at 64 rounds with a twin: "same" for an identical configuration, its
        # detectable difference within the limit.
        run = machine.simulate({"A": 1.0, "B": 1.0, machine.TWIN: 1.0}, random.Random(23))
        found, detectable = verdicts(run, "B")
        self.assertLess(detectable, power.LIMIT)
        self.assertGreaterEqual(found.count("same"), 0.9 * len(found))
        self.assertEqual(set(found) - {"same", "faster", "slower"}, set())


if __name__ == "__main__":
    unittest.main()
