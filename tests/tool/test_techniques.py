"""strbench try's rows in a report: the "Your techniques" lines from techniques.Line and Cost."""
import random
import types
import unittest

import support  # noqa: F401  (the tool's path)
from strbench.analysis import techniques
from strbench.report import document
from strbench.stats import paired, power


def comparison(median, low, high, verdict):
    return paired.Comparison(6, median, low, high, 0.03, 0, 6, verdict)


FASTER = comparison(0.25, 0.21, 0.30, "faster")
# Every row in the results passed the line check before it was timed: the section says so once.
CHECKED = ("{}: line checked against sprintf's, byte for byte, on test1's and test5's inputs before anything was "
           "timed")
SAME = comparison(1.01, 0.97, 1.04, "same")


class Lines(unittest.TestCase):
    def test_technique_lines(self):
        for case, line, expected in (
                ("counted", techniques.Line("gcc", "mine", 0, FASTER, "to_chars+memcpy", SAME, 207.0, 187.0),
                 "  - `mine` against `sprintf`: 0.25 (0.21-0.30) of its time, 4.0\u00d7 faster; against "
                 "`to_chars+memcpy`, the fastest suite row: 1.01 (0.97-1.04), same; 207 instructions a line "
                 "(`to_chars+memcpy`: 187)"),
                ("not counted", techniques.Line("gcc", "mine", 0, FASTER, "to_chars+memcpy", SAME, None, None),
                 "  - `mine` against `sprintf`: 0.25 (0.21-0.30) of its time, 4.0\u00d7 faster; against "
                 "`to_chars+memcpy`, the fastest suite row: 1.01 (0.97-1.04), same"),
                ("no suite row, not paired", techniques.Line("gcc", "mine", 0, None, None, None, None, None),
                 "  - `mine` against `sprintf`: not paired")):
            with self.subTest(case):
                self.assertEqual(document.technique_lines([line], "sprintf"),
                                 (CHECKED.format("`mine`"), "gcc, input set 0:", expected))

    def test_a_heading_per_configuration_and_input_set(self):
        lines = [techniques.Line(c, t, s, FASTER, None, None, None, None)
                 for c in ("gcc", "mingw") for s in (0, 1) for t in ("a", "b")]
        found = document.technique_lines(lines, "sprintf")
        self.assertEqual([line for line in found if not line.startswith("  - ")],
                         [CHECKED.format("`a`, `b`"), "gcc, input set 0:", "gcc, input set 1:", "mingw, input set 0:",
                          "mingw, input set 1:"])
        self.assertEqual(len(found), 13)

    def test_cost_lines(self):
        costs = [techniques.Cost("gcc", "mine", 26.6, 0.0229, 148.3, 0.0265),
                 techniques.Cost("mingw", "mine", 36.8, 0.541, None, None)]
        self.assertEqual(document.cost_lines(costs, "sprintf"), (
            "gcc, over try_sweep's message lengths:",
            "  - `mine` 26.6 ns + 0.023 ns a byte (`sprintf`: 148.3 ns + 0.026 ns a byte)",
            "mingw, over try_sweep's message lengths:",
            "  - `mine` 36.8 ns + 0.541 ns a byte"))


def table(noise, mine=1.0, best=1.0, rounds=64, sets=1):
    """A try table of one configuration: sprintf, the suite row `to_chars+memcpy` and the user row `mine`
    in try, the user row in try_sweep; per round the rows' values scatter by 1 %, mine and best at
    those ratios to sprintf. noise: the run's Noise, or None without a twin."""
    rng = random.Random(7)

    def cell(scale):
        values = [100.0 * scale * (1 + rng.gauss(0, 0.01)) for _ in range(rounds)]
        return types.SimpleNamespace(values=values, headline=min(values), relative_comparison=None, counts=None)

    rows = [types.SimpleNamespace(program=program, technique=technique, input_set=s, cells=[cell(scale)])
            for s in range(sets)
            for program, technique, scale in (("try", "sprintf", 1.0), ("try", "to_chars+memcpy", best),
                                              ("try", "mine", mine), ("try_sweep", "mine", mine))]
    column = types.SimpleNamespace(twin_of=None, run=1, label="gcc")
    return types.SimpleNamespace(rows=rows, baseline="sprintf", columns=[column], noise={1: noise} if noise else {})


class AgainstTheBestRow(unittest.TestCase):
    def test_same_is_claimed_only_with_the_power_for_it(self):
        for case, noise, rounds, expected in (
                ("a twin, fine noise", types.SimpleNamespace(floor=0.002, test=paired.SIGN, detectable=0.01), 64,
                 paired.SAME),
                ("no twin", None, 64, power.NO_TWIN),
                ("a noise line over the limit",
                 types.SimpleNamespace(floor=0.002, test=paired.SIGN, detectable=2 * power.LIMIT), 64,
                 power.TOO_NOISY),
                ("too few rounds", types.SimpleNamespace(floor=0.002, test=paired.SIGN, detectable=0.01), 4,
                 power.TOO_FEW_ROUNDS)):
            with self.subTest(case):
                lines = techniques.of_table(table(noise, rounds=rounds))
                self.assertEqual([line.against_best.verdict for line in lines], [expected])

    def test_the_comparisons_with_the_best_rows_are_judged_as_one_family(self):
        noise = types.SimpleNamespace(floor=0.0, test=paired.SIGN, detectable=0.01)
        lines = techniques.of_table(table(noise, mine=0.9, best=1.0, rounds=12, sets=3))
        self.assertEqual(len(lines), 3)
        for line in lines:
            self.assertIsNotNone(line.against_best.q)
            self.assertGreaterEqual(line.against_best.q, line.against_best.p)
            self.assertEqual(line.against_best.verdict, paired.judge(line.against_best.median, line.against_best.q))


if __name__ == "__main__":
    unittest.main()
