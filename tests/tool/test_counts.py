"""Counted work per line: the per-line figures from two callgrind runs, and the order of the batches."""
import unittest

import support  # noqa: F401 (the package on sys.path)
from strbench.measure import callgrind, counts


class PerLine(unittest.TestCase):
    @staticmethod
    def batch(lines, warm_up, per_line, allocations):
        """A batch part of lines lines: a one-time cost plus per_line for each line."""
        totals = {e: warm_up.get(e, 0) + lines * per_line.get(e, 0) for e in callgrind.CACHE_EVENTS}
        return callgrind.Part(2, None, totals, allocations)

    def test_the_warm_up_drops_out(self):
        per_line = {"Ir": 700, "Dr": 200, "Dw": 100, "I1mr": 0, "D1mr": 2, "D1mw": 0, "DLmr": 1}
        for warm_up in ({}, {"Ir": 90000, "I1mr": 400, "ILmr": 300, "D1mr": 50, "DLmr": 20}):
            with self.subTest(warm_up=bool(warm_up)):
                small = self.batch(50, warm_up, per_line, 3 + 50 * 2)
                large = self.batch(550, warm_up, per_line, 3 + 550 * 2)
                result = counts.per_line(small, large, (50, 550))
                self.assertEqual(result.instructions, 700)
                # 1000 accesses, 2 L1 misses, 1 of them to RAM: 998 + 5 + 35.
                self.assertEqual(result.estimated_cycles, 1038)
                self.assertEqual(result.allocations, 2)
        self.assertRaises(ValueError, counts.per_line, small, large, (550, 550))

    def test_batch_order_from_the_verbose_start_lines(self):
        self.assertRaises(counts.CountError, counts.batch_order, b"\ntitle\n")
        stderr = (b"\r\ntitle\r\n\ta   :start\r\n\ta   :end (1.0)\r\n\tb:start\r\n\tb:end (2.0)\r\n"
                  b"\ta   :start\r\n\ta   :end (1.0)\r\n\tb:start\r\n")
        self.assertEqual(counts.batch_order(stderr), [("a", 0), ("b", 0), ("a", 1), ("b", 1)])


if __name__ == "__main__":
    unittest.main()
