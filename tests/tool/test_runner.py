"""Running a program: its outcome, its report or the reason there is none."""
import os
import shlex
import signal
import tempfile
import threading
import time
import unittest

import support
from strbench.measure import interrupt, runner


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


def alive(pid):
    """Whether the process runs (not gone, not a zombie waiting to be reaped)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Signals(unittest.TestCase):
    """A stop signal while programs start on several threads: each program writes its pid first, then
    sleeps until killed. The pool threads run three programs in a row, as counting does; the main
    thread starts one after another, each cut after 10 ms, so that the signal often comes while one
    starts. Afterwards no thread waits on a program and none is left running."""

    THREADS = 6

    def run_until_signalled(self, log, delay):
        program = shell(f"echo $$ >> {shlex.quote(log)}; exec sleep 600")

        def counting():
            for _ in range(3):
                runner.execute(program, timeout=600)

        def signaller():
            time.sleep(delay)
            os.kill(os.getpid(), signal.SIGTERM)

        threads = [threading.Thread(target=counting) for _ in range(self.THREADS)]
        runner.allow_programs()
        try:
            with interrupt.Guard(on_signal=runner.end_programs):
                for thread in threads:
                    thread.start()
                threading.Thread(target=signaller).start()
                with self.assertRaises(interrupt.Interrupted):
                    while True:
                        runner.execute(program, timeout=0.01)
                for thread in threads:
                    thread.join(timeout=30)
                    self.assertFalse(thread.is_alive(), "a thread still waits on a program started after the signal")
        finally:
            runner.end_programs()  # whatever a failure left running
            runner.allow_programs()

    def test_no_program_outlives_the_signal(self):
        with tempfile.TemporaryDirectory() as tmp:
            for attempt in range(12):
                delay = 0.05 + 0.037 * attempt
                with self.subTest(delay=delay):
                    log = os.path.join(tmp, f"pids{attempt}")
                    self.run_until_signalled(log, delay)
                    time.sleep(0.2)  # a program not killed has written its pid by now
                    with open(log, encoding="utf-8") as f:
                        pids = [int(line) for line in f if line.strip()]
                    self.assertGreater(len(pids), self.THREADS)
                    left = [pid for pid in pids if alive(pid)]
                    for pid in left:
                        os.kill(pid, signal.SIGKILL)
                    self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
