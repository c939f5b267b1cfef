"""Two saved runs compared through the within-run ratio to the baseline technique: a file measured on a
machine 1.3x slower throughout (drift) flags only the row that really changed; Holm's correction
against a hand-worked case."""
import random
import unittest

import support  # noqa: F401
from strbench.stats import crossrun

TECHNIQUES = {"sprintf": 100.0, "pointer+memcpy+strlen": 20.0, "std::string (+)": 60.0, "stringstream local": 300.0,
              "strstream static": 80.0, "CharAryStream local": 200.0, "CharAryStream static": 70.0}
CHANGED = ("gcc", "test1", "CharAryStream static", 1)


def recorded_run(seed, drift=1.0, changes=None, rounds=32, configurations=("gcc", "clang")):
    """{key: (values, baseline values)} of one synthetic file: every round sits on a slow or fast level of
    the machine (2x apart, as seen here) that moves all its techniques together, each value has its own
    noise, and drift scales the whole file."""
    rng = random.Random(seed)
    changes = changes or {}
    values = {}
    for configuration in configurations:
        for input_set in (0, 1):
            levels = [drift * (2.0 if rng.random() < 0.3 else 1.0) for _ in range(rounds)]
            for technique, ns in TECHNIQUES.items():
                key = (configuration, "test1", technique, input_set)
                factor = changes.get(key, 1.0)
                values[key] = [ns * factor * level * rng.lognormvariate(0.0, 0.05) for level in levels]
    return {key: (v, values[key[:2] + ("sprintf",) + key[3:]]) for key, v in values.items()}


class CrossRun(unittest.TestCase):
    def test_drift_cancels_and_only_the_changed_row_is_flagged(self):
        for seed in range(1, 6):
            with self.subTest(seed=seed):
                before = recorded_run(seed)
                after = recorded_run(100 + seed, drift=1.3, changes={CHANGED: 1.25})
                rows = crossrun.compare_runs(before, after)
                self.assertEqual(len(rows), len(before))
                flagged = {row.key: row.change for row in rows if row.change.verdict != crossrun.SAME}
                self.assertEqual(list(flagged), [CHANGED])
                change = flagged[CHANGED]
                self.assertEqual(change.verdict, crossrun.SLOWER)
                self.assertLess(change.low, 1.25)
                self.assertGreater(change.high, 1.25)
                for row in rows:
                    if row.key != CHANGED:
                        self.assertAlmostEqual(row.change.change, 1.0, delta=0.06, msg=row.key)
                # The plain times would have called every row slower.
                plain = [sorted(after[k][0])[16] / sorted(before[k][0])[16] for k in before]
                self.assertTrue(all(r > 1.15 for r in plain))

    def test_faster_row_noise_floor_and_rows_of_one_file(self):
        faster = ("clang", "test1", "stringstream local", 0)
        before = recorded_run(3)
        after = recorded_run(4, changes={faster: 0.8})
        del before[("gcc", "test1", "strstream static", 1)]
        after[("gcc", "test1", "new row", 0)] = after.pop(("gcc", "test1", "CharAryStream local", 0))
        rows = {row.key: row for row in crossrun.compare_runs(before, after)}
        self.assertEqual(rows[faster].change.verdict, crossrun.FASTER)
        self.assertEqual(rows[("gcc", "test1", "strstream static", 1)].side, crossrun.ONLY_AFTER)
        self.assertEqual(rows[("gcc", "test1", "CharAryStream local", 0)].side, crossrun.ONLY_BEFORE)
        self.assertEqual(rows[("gcc", "test1", "new row", 0)].side, crossrun.ONLY_AFTER)
        self.assertEqual([k for k, r in rows.items() if r.side is None and r.change.verdict != crossrun.SAME],
                         [faster])
        # A 20 % change within a 25 % noise floor is "same".
        floor = {row.key: row for row in crossrun.compare_runs(before, after, noise=0.25)}
        self.assertEqual(floor[faster].change.verdict, crossrun.SAME)

    def test_too_few_rounds_give_no_verdict(self):
        change = crossrun.compare([1.0, 1.1, 0.9], [2.0, 2.1, 1.9])
        self.assertIsNone(change.verdict)
        self.assertAlmostEqual(change.change, 2.0 / 1.0, delta=0.15)
        self.assertEqual(crossrun.compare([], [1.0]).change, None)


class Holm(unittest.TestCase):
    def test_holm(self):
        self.assertEqual(crossrun.holm([0.01, 0.04, 0.03, 0.5]), [0.04, 0.09, 0.09, 0.5])
        self.assertEqual(crossrun.holm([]), [])


if __name__ == "__main__":
    unittest.main()
