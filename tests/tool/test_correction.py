"""The table-wide error rate: Benjamini-Hochberg's q-values and the cut-off they imply."""
import unittest

import support  # noqa: F401  (the package on sys.path)
from strbench.stats import correction


class Adjust(unittest.TestCase):
    def test_q_values(self):
        # p-values, q-values worked by hand: q_(k) = min over j >= k of p_(j) m / j
        for ps, qs in (
                ([0.01, 0.04, 0.03, 0.5], [0.04, 0.04 * 4 / 3, 0.04 * 4 / 3, 0.5]),
                ([0.2, 0.001], [0.2, 0.002]),
                ([0.04, 0.04, 0.04], [0.04, 0.04, 0.04]),  # equal ones all share the largest rank
                ([0.9, None, 0.01], [0.9, None, 0.02]),  # None neither counts nor moves
                ([], [])):
            with self.subTest(ps):
                result = correction.adjust(ps)
                self.assertEqual([q is None for q in result], [q is None for q in qs])
                for q, expected in zip(result, qs):
                    if expected is not None:
                        self.assertAlmostEqual(q, expected)

    def test_cutoff_agrees_with_the_q_values(self):
        # A p-value at or below the cut-off is exactly one with a q-value at or below alpha.
        for ps in ([0.001, 0.008, 0.039, 0.041, 0.2, 0.7], [0.3, 0.5, 0.9], [0.01] * 5, [0.012, 0.5]):
            with self.subTest(ps):
                t = correction.cutoff(ps)
                qs = correction.adjust(ps)
                self.assertEqual([p <= t for p in ps], [q <= 0.05 for q in qs])
        self.assertAlmostEqual(correction.cutoff([0.3, 0.5, 0.9, None]), 0.05 / 3)  # nothing passes: alpha / m
        self.assertEqual(correction.cutoff([]), 0.05)

    def test_legend_names_the_method(self):
        line = correction.legend(254)
        self.assertIn("Benjamini-Hochberg", line)
        self.assertIn("254 verdicts", line)
        self.assertIn("5 %", line)


if __name__ == "__main__":
    unittest.main()
