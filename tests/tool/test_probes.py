"""The acceptance probe's statistics (tools/probes/verdicts.py) on simulated twins with a known answer: the
sign tests that keep a run's shared rounds, and the one over independent runs."""
import math
import os
import random
import statistics
import sys
import unittest

import support

sys.path.insert(0, os.path.join(support.ROOT, "tools", "probes"))
import verdicts  # noqa: E402


def results(rng, programs=4, cells=8, rounds=24, shared=0.02, own=0.004, bias=0.0):
    """A results file's twin and original: each program's cells share each round's noise (a run gives
    them all), each cell has some of its own, and the twin is slower by bias."""
    measurements = []
    for p in range(programs):
        common = [rng.gauss(0, shared) for _ in range(rounds)]
        for c in range(cells):
            key = {"program": f"test{p + 1}", "technique": f"row{c}", "input_set": "0"}
            original = [100.0] * rounds
            twin = [100.0 * math.exp(bias + common[r] + rng.gauss(0, own)) for r in range(rounds)]
            measurements += [{**key, "configuration": "gcc", "values_ns": original},
                             {**key, "configuration": "gcc twin", "values_ns": twin}]
    return {"twin": "gcc twin", "configurations": [{"name": "gcc"}], "measurements": measurements}


def plain_p(data):
    """The sign test over the twin's cells as if they were independent."""
    signs = [math.copysign(1, sorted(math.log(a / b) for a, b in zip(v, w))[len(v) // 2])
             for _, v, w in verdicts.twin_pairs(data)]
    return verdicts.paired.sign_test([2.0 if s > 0 else 0.5 for s in signs])[0]


class SharedRounds(unittest.TestCase):
    def test_the_count_keeps_its_size_where_a_programs_cells_move_together(self):
        # Without a bias the plain count, blind to the shared rounds, calls many runs; the count among the
        # rounds with the sides swapped at random holds about its size. Where the cells scatter on their own,
        # a bias of twice a cell's error shows in every run (where a program's cells all move together the
        # count has only as many units as programs: four cannot reach 0.05).
        rng = random.Random(7)
        runs = [results(rng) for _ in range(40)]
        plain = sum(plain_p(d) <= 0.05 for d in runs)
        swapped = sum(verdicts.swapped_count(d, draws=99, seed=i)[0] <= 0.05 for i, d in enumerate(runs))
        self.assertGreater(plain, 10)
        self.assertLessEqual(swapped, 5)
        biased = [results(rng, shared=0.002, own=0.02, bias=0.01) for _ in range(10)]
        self.assertEqual(sum(verdicts.swapped_count(d, draws=99, seed=i)[0] <= 0.05
                             for i, d in enumerate(biased)), 10)

    def test_the_runs_scores_combine_as_normal_ones(self):
        # Over runs whose programs' cells move together, the scores of the unbiased ones spread about as
        # unit normals (the plain count's would spread several times as far); a bias adds up over the runs.
        rng = random.Random(5)
        scores = [verdicts.count_score(d, verdicts.swapped_count(d, draws=99, seed=i)[1])
                  for i, d in enumerate(results(rng) for _ in range(30))]
        self.assertLess(abs(sum(scores) / math.sqrt(len(scores))), 3)
        self.assertLess(statistics.pstdev(scores), 1.5)
        biased = [results(rng, shared=0.002, own=0.02, bias=0.004) for _ in range(10)]
        scores = [verdicts.count_score(d, verdicts.swapped_count(d, draws=99, seed=i)[1]) for i, d in enumerate(biased)]
        self.assertGreater(sum(scores) / math.sqrt(len(scores)), 3)
        self.assertEqual(verdicts.count_score({"twin": "t", "configurations": [{"name": "o"}], "measurements": []},
                                              1.0), 0.0)

    def test_each_programs_lean(self):
        rng = random.Random(3)
        data = results(rng, programs=2, bias=0.0)
        leaning = results(rng, programs=2, bias=0.03)
        self.assertTrue(all(p > 0.01 for p in verdicts.swapped_rounds(data, draws=99).values()))
        self.assertTrue(all(p <= 0.05 for p in verdicts.swapped_rounds(leaning, draws=99).values()))


class AcrossRuns(unittest.TestCase):
    def test_the_expected_count_is_the_tests_exact_size(self):
        # Ten runs: p <= 0.05 takes 9 or 10 on one side, 2 * 11 / 1024 of the time.
        flat = {i: [0.99, 1.01] * 5 for i in range(95)}
        called, expected = verdicts.across_runs(flat)
        self.assertEqual(called, [])
        self.assertAlmostEqual(expected, 95 * 22 / 1024)
        # A tie drops out of its cell's test; a cell below 1 in 9 runs of 10 is called, in 8 it is not.
        cells = {"nine": [0.99] * 9 + [1.01], "eight": [0.99] * 8 + [1.01] * 2, "ties": [1.0] * 10}
        called, expected = verdicts.across_runs(cells)
        self.assertEqual(called, ["nine"])
        self.assertAlmostEqual(expected, 2 * 22 / 1024)  # no run left of the ties: p = 1, never at 0.05

    def test_unbiased_runs_call_about_the_expected_count(self):
        rng = random.Random(11)
        found = []
        for _ in range(30):
            ratios = {i: [rng.choice((0.99, 1.01)) for _ in range(10)] for i in range(95)}
            found.append(len(verdicts.across_runs(ratios)[0]))
        self.assertAlmostEqual(sum(found) / len(found), 95 * 22 / 1024, delta=0.8)


if __name__ == "__main__":
    unittest.main()
