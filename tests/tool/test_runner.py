"""Running a program: its outcome, its report or the reason there is none."""
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

import fakes
import support
from strbench import children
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
        for where in ("main thread", "worker thread"):  # the counting pool pins from its threads
            with self.subTest(where):
                found = {}

                def pinned():
                    before = os.sched_getaffinity(0)
                    found["stdout"] = runner.execute(shell("grep Cpus_allowed_list /proc/self/status"), cpu=cpu).stdout
                    found["after"] = os.sched_getaffinity(0) == before  # the thread's own affinity given back

                if where == "main thread":
                    pinned()
                else:
                    thread = threading.Thread(target=pinned)
                    thread.start()
                    thread.join()
                self.assertEqual(found["stdout"].split()[-1], str(cpu).encode())
                self.assertTrue(found["after"])

    def test_started_without_blocked_signals(self):
        # A program must not inherit a mask of the tool's: it would ignore the signals it is sent.
        outcome = runner.execute(["grep", "SigBlk", "/proc/self/status"])  # not through sh, which clears it
        self.assertEqual(int(outcome.stdout.split()[-1], 16), 0)

    def test_started_in_a_session_of_its_own_without_code_of_the_tools(self):
        # Its own process group, which a timeout and a signal kill whole; and no preexec_fn, which
        # runs Python in the child between fork and exec, unsafe where other threads run.
        popen = Recording()
        for cpu in (None, max(os.sched_getaffinity(0))):
            with self.subTest(cpu=cpu):
                stat = runner.execute(["cat", "/proc/self/stat"], cpu=cpu, popen=popen).stdout.decode()
                pid, pgrp, session = (int(f) for f in [stat.split()[0]] + stat.rsplit(")", 1)[1].split()[2:4])
                self.assertEqual((pgrp, session), (pid, pid))
        popen.check(self)

    def test_a_timeout_ends_the_programs_children_too(self):
        with tempfile.TemporaryDirectory() as tmp:
            child = os.path.join(tmp, "child")
            program = shell(f"sleep 600 & echo $! > {shlex.quote(child)}.tmp; mv {shlex.quote(child)}.tmp "
                            f"{shlex.quote(child)}; wait")
            for timeout in (0.2, 2.0, 20.0):  # longer where a busy machine cut the program before its child
                outcome = runner.execute(program, timeout=timeout)
                if os.path.exists(child):
                    break
            self.assertTrue(outcome.timed_out)
            with open(child, encoding="utf-8") as f:
                self.assertTrue(fakes.gone(int(f.read())), "the program's child outlived the timeout")

    def test_a_program_that_keeps_printing_is_stopped_at_the_limit(self):
        for stream in ("", ">&2"):
            with self.subTest(stream or "stdout"):
                # exec: the cap is set on the started process, which must be the one that prints
                outcome = runner.execute(shell(f"exec yes {stream}"), timeout=60)  # a guard, not a measurement
                self.assertFalse(outcome.timed_out)
                self.assertLessEqual(len(outcome.stdout) + len(outcome.stderr), 2 * runner.KEPT + 64)
                with self.assertRaisesRegex(runner.RunError, rf"printed more than the {runner.OUTPUT_LIMIT} bytes "
                                                      rf"allowed on std(out|err)"):
                    runner.report_of(outcome, 10000)

    def test_the_files_a_program_writes_stop_one_byte_past_the_output_limit(self):
        # The child waits for the cap (set on it after it starts), ignores SIGXFSZ so that its writes
        # fail instead, writes twice the limit to a file and prints how much of it was written.
        script = ("import os, resource, signal, sys, time\n"
                  "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
                  "for _ in range(60000):\n"
                  "    if resource.getrlimit(resource.RLIMIT_FSIZE)[0] != resource.RLIM_INFINITY: break\n"
                  "    time.sleep(0.001)\n"
                  "with open(sys.argv[1], 'wb', buffering=0) as f:\n"
                  "    for _ in range(2 * int(sys.argv[2]) // 65536):\n"
                  "        try: f.write(b'x' * 65536)\n"
                  "        except OSError: break\n"
                  "print(os.path.getsize(sys.argv[1]))\n")
        with tempfile.TemporaryDirectory() as tmp:
            outcome = runner.execute([sys.executable, "-c", script, os.path.join(tmp, "out"),
                                      str(runner.OUTPUT_LIMIT)], timeout=120)  # a guard, not a measurement
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        self.assertEqual(int(outcome.stdout), runner.OUTPUT_LIMIT + 1)

    def test_what_a_program_leaves_in_the_background_ends_with_it(self):
        # A program that exits at once, its child still running: the group goes with the program.
        for timeout in (None, 600):
            with self.subTest(timeout=timeout):
                outcome = runner.execute(shell("sleep 600 >/dev/null 2>&1 & echo $!"), timeout=timeout)
                child = int(outcome.stdout)
                if not fakes.gone(child):
                    os.kill(child, signal.SIGKILL)
                    self.fail("the program's background child outlived it")
                self.assertEqual(outcome.returncode, 0)


class Recording:
    """subprocess.Popen that notes how each program is started, for runner.execute's popen."""

    def __init__(self):
        self.started = []
        self._lock = threading.Lock()

    def __call__(self, *args, **kwargs):
        with self._lock:
            self.started.append(kwargs)
        return subprocess.Popen(*args, **kwargs)

    def check(self, test):
        """Every program in a session of its own, none with code to run before it."""
        test.assertTrue(self.started)
        for kwargs in self.started:
            test.assertIsNone(kwargs.get("preexec_fn"), "a preexec_fn runs Python between fork and exec")
            test.assertTrue(kwargs.get("start_new_session") or kwargs.get("process_group") == 0, kwargs)


class Signals(unittest.TestCase):
    """A stop signal while programs start on several threads: the pool threads run three programs in
    a row, pinned, as counting does, and the main thread starts one after another, each cut after
    10 ms, so that the signal often comes while one starts. The signal comes once every pool thread's
    first program runs, a little later at each attempt. Afterwards no thread waits on a program, no
    program of the test's (each carries a token in its environment) is left running, and none was
    started with code to run before it."""

    THREADS = 6
    ATTEMPTS = 12

    def run_until_signalled(self, log, delay, env, popen):
        program = shell(f"echo $$ >> {shlex.quote(log)}; exec sleep 600")
        cpu = max(os.sched_getaffinity(0))

        def counting():
            for _ in range(3):
                runner.execute(program, cpu, 600, env, popen)

        def signaller():
            deadline = time.monotonic() + 60  # a guard against a stuck test, not a measurement
            while len(pids(log)) < self.THREADS and time.monotonic() < deadline:
                time.sleep(0.002)
            time.sleep(delay)
            os.kill(os.getpid(), signal.SIGTERM)

        threads = [threading.Thread(target=counting) for _ in range(self.THREADS)]
        with mock.patch.object(children, "_ended", False):  # end_all sets it for good
            try:
                with interrupt.Guard(on_signal=children.end_all):
                    with self.assertRaises(interrupt.Interrupted):  # wherever the signal finds the main thread
                        for thread in threads:
                            thread.start()
                        threading.Thread(target=signaller).start()
                        while True:
                            runner.execute(program, timeout=0.01, env=env, popen=popen)
                    for thread in threads:
                        thread.join(timeout=30)
                        self.assertFalse(thread.is_alive(), "a thread still waits on a program started after the "
                                                            "signal")
            finally:
                children.end_all()  # whatever a failure left running

    def test_no_program_outlives_the_signal(self):
        with tempfile.TemporaryDirectory() as tmp:
            for attempt in range(self.ATTEMPTS):
                delay = 0.0025 * attempt
                with self.subTest(delay=delay):
                    log = os.path.join(tmp, f"pids{attempt}")
                    token = f"STRBENCH_SIGNALS_TEST={os.getpid()}-{attempt}"
                    env = dict(os.environ, STRBENCH_SIGNALS_TEST=token.split("=", 1)[1])
                    popen = Recording()
                    self.run_until_signalled(log, delay, env, popen)
                    self.assertGreaterEqual(len(pids(log)), self.THREADS)
                    left = support.carrying(token)
                    for pid in left:
                        os.kill(pid, signal.SIGKILL)
                    self.assertEqual(left, [])
                    popen.check(self)


def pids(log):
    try:
        with open(log, encoding="utf-8") as f:
            return [int(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


if __name__ == "__main__":
    unittest.main()
