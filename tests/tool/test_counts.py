"""Counted work per line: the per-line figures from two callgrind runs, the order of the batches, and
what a configuration's counts say where counting fails."""
import signal
import unittest
from unittest import mock

import support  # noqa: F401 (the package on sys.path)
from strbench.build import cmake
from strbench.measure import callgrind, counts, runner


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


def configuration(name, emulator=()):
    return cmake.BuildTree(name, "/nonexistent", {"bin_dir": "/nonexistent/bin", "emulator": list(emulator)})


class Failures(unittest.TestCase):
    """count_all where a program cannot be counted: its configuration's counts are "failed", with the
    program's reason, cut to a few KB; one that valgrind cannot run stays "unavailable"."""

    @staticmethod
    def under_callgrind(outcome):
        """An execute whose verbose runs name one batch and whose runs under callgrind end as outcome."""
        def execute(command, cpu=None, timeout=None, file_limit=None):
            if command[-1] == "-v":
                return runner.Outcome(0, b"", b"\tsprintf:start\n\tsprintf:end (1.0)\n", 0.0)
            return outcome
        return execute

    def test_a_failed_or_cut_run_under_callgrind(self):
        long_line = b"==1== " + b"x" * 500000
        cases = [("cut at its time limit", runner.Outcome(None, b"", b"", 7.0, True, 7.0),
                  "callgrind -c50: timed out after 7 s"),
                 ("exit status", runner.Outcome(1, b"", b"==1== valgrind: fatal error\n", 0.0),
                  "callgrind -c50: exit status 1: valgrind: fatal error"),
                 ("a huge line", runner.Outcome(1, b"", long_line, 0.0), "callgrind -c50: exit status 1: xxx"),
                 # valgrind's own reason, not the statistics it ends with, and what to do about it
                 ("an instruction valgrind cannot decode",
                  runner.Outcome(-signal.SIGILL, b"", support.data("valgrind-sigill.txt"), 0.0),
                  "callgrind -c50: killed by SIGILL: valgrind: Unrecognised instruction at address 0x10a2b4; "
                  f"{counts.CANNOT_COUNT}"),
                 ("the last lines before the statistics",
                  runner.Outcome(-signal.SIGSEGV, b"", b"==7== Process terminating with default action of signal 11\n"
                                 b"==7==  Access not within mapped region at address 0x0\n==7== \n"
                                 b"==7== Events    : Ir\n==7== Collected : 1234\n==7== \n==7== I   refs:      1,234\n",
                                 0.0),
                  "callgrind -c50: killed by SIGSEGV: Process terminating with default action of signal 11 / "
                  "Access not within mapped region at address 0x0")]
        for why, outcome, message in cases:
            with self.subTest(why), mock.patch.object(counts, "valgrind", return_value="/nonexistent/valgrind"):
                section, found = counts.count_all([configuration("gcc"), configuration("mingw", ["wine"])],
                                                  ["test2", "test3"], timeout=7.0,
                                                  execute=self.under_callgrind(outcome))
                self.assertEqual(found, {})
                gcc = section["configurations"]["gcc"]
                self.assertEqual(gcc["status"], "failed")
                self.assertEqual([f["program"] for f in gcc["failures"]], ["test2", "test3"])
                self.assertTrue(gcc["failures"][0]["message"].startswith(message), gcc["failures"][0]["message"])
                self.assertLess(len(gcc["failures"][0]["message"]), 3000)
                self.assertEqual(section["configurations"]["mingw"]["status"], "unavailable")

    def test_no_valgrind_on_the_path(self):
        with mock.patch.object(counts.shutil, "which", return_value=None):
            section, found = counts.count_all([configuration("gcc"), configuration("mingw", ["wine"])], ["test2"])
        self.assertEqual(found, {})
        self.assertEqual(section["configurations"]["gcc"], {"status": "failed", "reason": counts.NO_VALGRIND})
        self.assertEqual(section["configurations"]["mingw"],
                         {"status": "unavailable", "reason": "runs under wine, which valgrind cannot run"})


if __name__ == "__main__":
    unittest.main()
