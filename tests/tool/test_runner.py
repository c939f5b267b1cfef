"""Running a program: its outcome, its report or the reason there is none."""
import os
import shlex
import unittest

import support
from strbench import runner


def shell(script):
    return ["sh", "-c", script]


class Outcomes(unittest.TestCase):
    def test_a_report(self):
        outcome = runner.execute(shell("cat " + shlex.quote(support.path("gcc-test1.out")) + "; echo title >&2"))
        self.assertEqual((outcome.returncode, outcome.stderr), (0, b"title\n"))
        self.assertEqual(len(runner.report_of(outcome, 10000).rows), 12)

    def test_reasons(self):
        fixture = shlex.quote(support.path("gcc-test3.out"))
        cases = [(shell("echo boom >&2; exit 3"), 1, None, r"exit status 3: boom"),
                 (shell("echo no report"), 1, None, r"unreadable report: no heading"),
                 (shell("cat " + fixture), 5, None, r"names count 10000, not 5"),
                 (shell("exec sleep 30"), 1, 0.2, r"timed out"),
                 (["/nonexistent/test1"], 1, None, r"exit status 127: /nonexistent/test1")]
        for command, count, timeout, message in cases:
            with self.subTest(message):
                with self.assertRaisesRegex(runner.RunError, message):
                    runner.report_of(runner.execute(command, timeout=timeout), count)

    @unittest.skipUnless(hasattr(os, "sched_getaffinity"), "no processor affinity here")
    def test_pinned(self):
        cpu = max(os.sched_getaffinity(0))
        outcome = runner.execute(shell("grep Cpus_allowed_list /proc/self/status"), cpu=cpu)
        self.assertEqual(outcome.stdout.split()[-1], str(cpu).encode())

    def test_started_without_blocked_signals(self):
        # execute() blocks the stop signals while it starts a program; the program must not inherit that.
        outcome = runner.execute(["grep", "SigBlk", "/proc/self/status"])  # not through sh, which clears it
        self.assertEqual(int(outcome.stdout.split()[-1], 16), 0)


if __name__ == "__main__":
    unittest.main()
