"""strbench try's rows in a report: the "Your techniques" lines from techniques.Line and Cost."""
import unittest

import support  # noqa: F401  (the tool's path)
from strbench.analysis import techniques
from strbench.report import document
from strbench.stats import paired


def comparison(median, low, high, verdict):
    return paired.Comparison(6, median, low, high, 0.03, 0, 6, verdict)


FASTER = comparison(0.25, 0.21, 0.30, "faster")
SAME = comparison(1.01, 0.97, 1.04, "same")


class Lines(unittest.TestCase):
    def test_technique_lines(self):
        for case, line, expected in (
                ("counted", techniques.Line("gcc", "mine", 0, FASTER, "to_chars+memcpy", SAME, 207.0, 187.0),
                 "  - `mine` against `sprintf`: 0.25 (0.21-0.30) faster; against `to_chars+memcpy`, the fastest "
                 "suite row: 1.01 (0.97-1.04) same; 207 instructions a line (`to_chars+memcpy`: 187)"),
                ("not counted", techniques.Line("gcc", "mine", 0, FASTER, "to_chars+memcpy", SAME, None, None),
                 "  - `mine` against `sprintf`: 0.25 (0.21-0.30) faster; against `to_chars+memcpy`, the fastest "
                 "suite row: 1.01 (0.97-1.04) same"),
                ("no suite row, not paired", techniques.Line("gcc", "mine", 0, None, None, None, None, None),
                 "  - `mine` against `sprintf`: not paired")):
            with self.subTest(case):
                self.assertEqual(document.technique_lines([line], "sprintf"), ("gcc, input set 0:", expected))

    def test_a_heading_per_configuration_and_input_set(self):
        lines = [techniques.Line(c, t, s, FASTER, None, None, None, None)
                 for c in ("gcc", "mingw") for s in (0, 1) for t in ("a", "b")]
        found = document.technique_lines(lines, "sprintf")
        self.assertEqual([line for line in found if not line.startswith("  - ")],
                         ["gcc, input set 0:", "gcc, input set 1:", "mingw, input set 0:", "mingw, input set 1:"])
        self.assertEqual(len(found), 12)

    def test_cost_lines(self):
        costs = [techniques.Cost("gcc", "mine", 26.6, 0.0229, 148.3, 0.0265),
                 techniques.Cost("mingw", "mine", 36.8, 0.541, None, None)]
        self.assertEqual(document.cost_lines(costs, "sprintf"), (
            "gcc, over try_sweep's message lengths:",
            "  - `mine` 26.6 ns + 0.023 ns a byte (`sprintf`: 148.3 ns + 0.026 ns a byte)",
            "mingw, over try_sweep's message lengths:",
            "  - `mine` 36.8 ns + 0.541 ns a byte"))


if __name__ == "__main__":
    unittest.main()
