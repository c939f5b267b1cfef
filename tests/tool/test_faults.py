"""strbench run under faults: programs that crash, hang or print garbage, a signal to the tool, and a
results file whose write fails. The programs are shell scripts standing in for test1..test4."""
import errno
import json
import os
import re
import shlex
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

import support
from strbench import interrupt, presets, results

COUNT = 10000  # the count in the recorded outputs' headings
FIXTURES = support.FIXTURES
ROWS = {"test1": 24, "test2": 3, "test3": 3, "test4": 20}  # measurements per program


def _gcc_missing():
    try:
        return presets.problems(presets.load()["gcc"])
    except Exception as e:  # no presets file, no gcc preset
        return [str(e)]


class FakeBuild:
    """A gcc build tree whose programs print recorded reports. faults: {program: (call, shell code)}
    runs the code instead on that call (1-based; call 1 is the calibration run) of the program."""

    def __init__(self, tmp, faults=None):
        self.tmp = tmp
        self.bin = os.path.join(tmp, "bin")
        self.root = os.path.join(tmp, "build")
        self.results = os.path.join(tmp, "results.json")
        os.makedirs(self.bin)
        os.makedirs(os.path.join(self.root, "gcc"))
        with open(os.path.join(self.root, "gcc", "strbench-config.json"), "w", encoding="utf-8") as f:
            json.dump({"name": "gcc", "bin_dir": self.bin, "emulator": [], "compiler_id": "GNU"}, f)
        for program, fixture in FIXTURES.items():
            call, code = (faults or {}).get(program, (0, ":"))
            script = os.path.join(self.bin, program)
            with open(script, "w", encoding="utf-8") as f:
                f.write("#!/bin/sh\n"
                        f"n=$(( $(cat {shlex.quote(script)}.calls 2>/dev/null || echo 0) + 1 ))\n"
                        f"echo $n > {shlex.quote(script)}.calls\n"
                        f"if [ $n = {call} ]; then {code}; fi\n"
                        f"cat {shlex.quote(support.path(fixture))}\n")
            os.chmod(script, 0o755)

    def command(self, *extra):
        return [support.LAUNCHER, "run", "--presets", "gcc", "--no-build", "--build-root", self.root,
                "--count", str(COUNT), "--results", self.results, "--counts", "off", "--twin", "off", *extra]

    def load(self):
        return results.load(self.results)

    def marker(self, name):
        return os.path.join(self.tmp, name)


def values(data, program):
    return [m["values_ns"] for m in data["measurements"] if m["program"] == program]


def report_cells(markdown, program):
    """The gcc cells of the time table's rows of one program."""
    section = markdown.split("## Time per line\n", 1)[1].split("\n## ", 1)[0]
    return [line.split("|")[4].strip() for line in section.splitlines() if line.startswith(f"| {program} ")]


@unittest.skipIf(_gcc_missing(), "the gcc preset's tools are not installed")
class FaultyProgram(unittest.TestCase):
    """One program fails in round 2 of 3: that round's cells count as failed, the rest is measured."""

    CASES = [("crash", "kill -SEGV $$", r"killed by SIGSEGV"),
             ("exit status", "echo 'cannot start' >&2; exit 3", r"exit status 3: cannot start"),
             ("hang", "exec sleep 600", r"timed out after"),
             ("garbage", "printf '\\377\\376 garbage, 1.0\\n'; exit 0", r"unreadable report: no heading"),
             ("a bad cell", "printf '*** 10000\\n\\n,sprintf ,  abc,\\n'; exit 0",
              r"unreadable report: not a number: 'abc'"),
             ("another count", "printf '*** 77\\n\\n,sprintf ,  0.100,\\n'; exit 0",
              r"the heading names count 77, not 10000")]

    def test_the_round_fails_and_the_run_goes_on(self):
        for why, code, message in self.CASES:
            with self.subTest(why), tempfile.TemporaryDirectory() as tmp:
                fake = FakeBuild(tmp, {"test2": (3, code)})
                p = subprocess.run(fake.command("--repetitions", "3", "--timeout", "10"), capture_output=True,
                                   text=True, timeout=300)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertRegex(p.stderr, rf"gcc test2 round 2: {message}")
                data = fake.load()
                self.assertFalse(data["partial"])
                self.assertEqual(data["rounds_done"], 3)
                failures = data["configurations"][0]["programs"]["test2"]["failures"]
                self.assertEqual([f["repetition"] for f in failures], [1])
                self.assertRegex(failures[0]["message"], message)
                self.assertTrue(all(v[0] is not None and v[1] is None and v[2] is not None
                                    for v in values(data, "test2")))
                for program in ("test1", "test3"):
                    self.assertEqual(len(values(data, program)), ROWS[program])
                    self.assertTrue(all(None not in v for v in values(data, program)))
                cells = report_cells(p.stdout, "test2")
                self.assertEqual(len(cells), ROWS["test2"])
                self.assertTrue(all(re.fullmatch(r"\d+ \+\S+ \(2/3\)( [!~v]+)?", c) for c in cells), cells)
                self.assertFalse(any("/3)" in c for c in report_cells(p.stdout, "test1")))
                self.assertRegex(p.stdout, rf"\*\*gcc test2\*\*: 1 failed run\(s\), first: {message}")

    def test_a_program_that_fails_every_round(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = FakeBuild(tmp)
            os.remove(os.path.join(fake.bin, "test3"))
            p = subprocess.run(fake.command("--repetitions", "2"), capture_output=True, text=True, timeout=300)
            self.assertEqual(p.returncode, 1, p.stderr)
            data = fake.load()
            failures = data["configurations"][0]["programs"]["test3"]["failures"]
            # Its calibration run fails, so it is left out of the rounds.
            self.assertEqual([f["repetition"] for f in failures], [None])
            self.assertRegex(failures[0]["message"], "calibration: exit status 127: .*test3")
            self.assertEqual(values(data, "test3"), [])
            self.assertEqual(len(values(data, "test1")), ROWS["test1"])


@unittest.skipIf(_gcc_missing(), "the gcc preset's tools are not installed")
class Interrupted(unittest.TestCase):
    """A signal while a program runs: the program is killed, the rounds so far are saved, marked
    partial, and reported; the exit status names the signal."""

    def interrupt(self, fake, signum, args):
        p = subprocess.Popen(fake.command(*args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            marker = fake.marker("running")
            deadline = time.monotonic() + 120  # a guard against a stuck test, not a measurement
            while not os.path.exists(marker) and p.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(os.path.exists(marker), "the hanging program never started")
            with open(marker, encoding="utf-8") as f:
                pid = int(f.read())
            p.send_signal(signum)
            out, err = p.communicate(timeout=120)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        return p.returncode, out, err, pid

    @staticmethod
    def hang(tmp):
        """Shell code that says it runs (its pid in the marker file) and sleeps until killed."""
        marker = shlex.quote(os.path.join(tmp, "running"))
        return f"echo $$ > {marker}.tmp; mv {marker}.tmp {marker}; exec sleep 600"

    def assertGone(self, pid):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        os.kill(pid, signal.SIGKILL)
        self.fail(f"the interrupted program {pid} was left running")

    def test_in_round_two(self):
        for signum, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signum.name), tempfile.TemporaryDirectory() as tmp:
                # test2's second call, in round 2, hangs until the signal comes.
                fake = FakeBuild(tmp, {"test2": (3, self.hang(tmp))})
                code, out, err, pid = self.interrupt(fake, signum, ["--repetitions", "3"])
                self.assertEqual(code, status, err)
                self.assertGone(pid)
                self.assertIn(f"{signum.name}: stopped after 1 of 3 rounds", err)
                data = fake.load()
                self.assertEqual((data["partial"], data["rounds_done"], data["interrupted_by"]),
                                 (True, 1, signum.name))
                # test1 ran in both rounds, test2 and test3 only in the first.
                self.assertEqual({len(v) for v in values(data, "test1")}, {2})
                self.assertTrue(all(None not in v for v in values(data, "test1")))
                self.assertEqual({len(v) for v in values(data, "test2") + values(data, "test3")}, {1})
                self.assertEqual(data["configurations"][0]["programs"]["test2"]["failures"], [])
                self.assertIn(f"- **partial**: stopped by {signum.name} after 1 of 3 rounds", out)
                self.assertEqual(len(report_cells(out, "test1")), ROWS["test1"])
                self.assertFalse(any("/" in c for c in report_cells(out, "test1") + report_cells(out, "test3")))

    def test_before_anything_was_measured(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = FakeBuild(tmp, {"test1": (1, self.hang(tmp))})
            code, out, err, pid = self.interrupt(fake, signal.SIGINT, ["--repetitions", "2"])
            self.assertEqual(code, 130, err)
            self.assertGone(pid)
            self.assertIn("stopped before any program was measured; no results file", err)
            self.assertEqual(out, "")
            self.assertFalse(os.path.exists(fake.results))


class Guard(unittest.TestCase):
    """The handlers themselves, in this process."""

    def test_first_signal_stops_the_second_ends(self):
        for signum, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signum.name):
                before = signal.getsignal(signum)
                with self.assertRaises(SystemExit) as ended, interrupt.Guard() as guard:
                    with self.assertRaises(interrupt.Interrupted) as stopped:
                        os.kill(os.getpid(), signum)
                    self.assertEqual((stopped.exception.status, guard.received), (status, signum))
                    os.kill(os.getpid(), signal.SIGINT)  # either signal the second time
                self.assertEqual(ended.exception.code, 130)
                self.assertIs(signal.getsignal(signum), before)

    def test_a_critical_block_is_not_cut(self):
        done = []
        with interrupt.Guard() as guard, self.assertRaises(interrupt.Interrupted):
            with guard.critical():
                os.kill(os.getpid(), signal.SIGTERM)
                done.append("after the signal")
        self.assertEqual(done, ["after the signal"])

    def test_once_settled_the_first_signal_is_only_noted(self):
        with self.assertRaises(SystemExit) as ended, interrupt.Guard() as guard:
            guard.settle()
            with guard.critical():
                os.kill(os.getpid(), signal.SIGINT)
            self.assertEqual(guard.received, signal.SIGINT)
            os.kill(os.getpid(), signal.SIGTERM)
        self.assertEqual(ended.exception.code, 143)


class AtomicSave(unittest.TestCase):
    """A failed write leaves the earlier results file as it was and no temporary file."""

    EARLIER = '{"earlier": true}\n'

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.tmp.name, "r.json")
        with open(self.path, "w", encoding="utf-8") as f:
            f.write(self.EARLIER)
        self.data = json.loads(support.data("results-hostA.json"))

    def tearDown(self):
        self.tmp.cleanup()

    def assertUntouched(self):
        self.assertEqual(os.listdir(self.tmp.name), ["r.json"])
        with open(self.path, encoding="utf-8") as f:
            self.assertEqual(f.read(), self.EARLIER)

    def test_failures(self):
        full = OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        cases = [("full disk", "os.fsync", full, results.ResultsError, "No space left"),
                 ("rename", "os.replace", OSError(errno.EIO, os.strerror(errno.EIO)), results.ResultsError,
                  "Input/output error"),
                 ("ended while writing", "os.fsync", SystemExit(130), SystemExit, None),
                 ("interrupted", "os.replace", interrupt.Interrupted(signal.SIGINT), interrupt.Interrupted,
                  None)]
        for why, target, error, raised, message in cases:
            with self.subTest(why):
                with mock.patch(target, side_effect=error), self.assertRaises(raised) as caught:
                    results.save(self.data, self.path)
                if message:
                    self.assertRegex(str(caught.exception), rf"r\.json: cannot write the results: {message}")
                self.assertUntouched()

    def test_a_crash_before_the_rename(self):
        script = ("import os, signal, sys, json\n"
                  f"sys.path.insert(0, {os.path.join(support.ROOT, 'tools')!r})\n"
                  "from strbench import results\n"
                  "os.replace = lambda *a: os.kill(os.getpid(), signal.SIGKILL)\n"
                  f"results.save(json.loads(sys.stdin.read()), {self.path!r})\n")
        p = subprocess.run([sys.executable, "-c", script], input=json.dumps(self.data), text=True,
                           capture_output=True, timeout=60)
        self.assertEqual(p.returncode, -signal.SIGKILL, p.stderr)
        with open(self.path, encoding="utf-8") as f:
            self.assertEqual(f.read(), self.EARLIER)
        self.assertEqual([n for n in os.listdir(self.tmp.name) if not re.fullmatch(r"\.r\.json\..*\.tmp", n)],
                         ["r.json"])

    def test_replaces_the_file_and_keeps_its_mode(self):
        os.chmod(self.path, 0o640)
        results.save(self.data, self.path)
        self.assertEqual(results.load(self.path), self.data)
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o640)
        self.assertEqual(os.listdir(self.tmp.name), ["r.json"])
        fresh = os.path.join(self.tmp.name, "new", "n.json")
        umask = os.umask(0o022)
        try:
            results.save(self.data, fresh)
        finally:
            os.umask(umask)
        self.assertEqual(stat.S_IMODE(os.stat(fresh).st_mode), 0o644)


if __name__ == "__main__":
    unittest.main()
