"""Faults in a run: programs that crash, hang or print garbage, a program that cannot start, a fault of
the tool itself. Each on a machine of outcomes (fakes.Machine), and once with real programs (shell
scripts that print recorded reports), through the command line in this process."""
import csv
import errno
import io
import json
import math
import os
import re
import signal
import tempfile
import unittest
from unittest import mock

import fakes
import support
from strbench.data import parse
from strbench.measure import counts, runner, timeouts

COUNT, ROWS, BEFORE_ROUNDS = fakes.COUNT, fakes.ROWS, fakes.BEFORE_ROUNDS


def at_count(fake, *extra):
    """The arguments of a fake build's run at the recorded outputs' count."""
    return fake.args("--count", str(COUNT), *extra)


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class FaultyProgram(unittest.TestCase):
    """One program fails in round 2 of 3: that round's cells count as failed, the rest is measured."""

    CASES = [("crash", {"returncode": -signal.SIGSEGV, "stdout": b""}, r"killed by SIGSEGV"),
             ("exit status", {"returncode": 3, "stdout": b"", "stderr": b"cannot start\n"},
              r"exit status 3: cannot start"),
             ("hang", {"extra": math.inf}, r"timed out after 10 s"),
             ("garbage", {"stdout": b"\xff\xfe garbage, 1.0\n"}, r"unreadable report: no heading"),
             ("a bad cell", {"stdout": b"*** 10000\n\n,sprintf ,  abc,\n"}, r"unreadable report: not a number: 'abc'"),
             ("another count", {"stdout": b"*** 77\n\n,sprintf ,  0.100,\n"},
              r"the heading names count 77, not 10000")]

    def check(self, data, report, message):
        """The results and the report of a run whose test2 failed in round 2 with message."""
        self.assertFalse(data["partial"])
        self.assertEqual(data["rounds_done"], 3)
        failures = data["configurations"][0]["programs"]["test2"]["failures"]
        self.assertEqual([f["repetition"] for f in failures], [1])
        self.assertRegex(failures[0]["message"], message)
        self.assertTrue(all(v[0] is not None and v[1] is None and v[2] is not None
                            for v in fakes.values(data, "test2")))
        for program in ("test1", "test3"):
            self.assertEqual(len(fakes.values(data, program)), ROWS[program])
            self.assertTrue(all(None not in v for v in fakes.values(data, program)))
        cells = fakes.report_cells(report, "test2")
        self.assertEqual(len(cells), ROWS["test2"])
        self.assertTrue(all(re.fullmatch(r"\d+ \(median \d+\) \(2/3\)( [!~v]+)?", c) for c in cells), cells)
        self.assertFalse(any("/3)" in c for c in fakes.report_cells(report, "test1")))
        self.assertRegex(report, rf"\*\*gcc test2\*\*: 1 failed run\(s\), first: {message}")

    def test_the_round_fails_and_the_run_goes_on(self):
        for why, fault, message in self.CASES:
            with self.subTest(why), tempfile.TemporaryDirectory() as tmp:
                fake = support.FakeBuild(tmp)
                machine = fakes.Machine(faults={("test2", BEFORE_ROUNDS + 2): fault})
                ran = fakes.run_on(machine, fake, count=COUNT, repetitions=3, timeout=10)
                self.assertEqual(ran.finished.status, 1, ran.log)
                self.assertRegex(ran.log, rf"gcc test2 round 2: {message}")
                self.assertEqual({timeout for *_, timeout in machine.calls}, {10})
                status, report, err = fakes.main("report", fake.results)
                self.assertEqual(status, 0, err)
                self.check(fake.load(), report, message)

    def test_a_real_program_that_crashes(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp, faults={"test2": (BEFORE_ROUNDS + 2, "kill -SEGV $$")})
            status, out, err = fakes.main(*at_count(fake, "--repetitions", "3", "--timeout", "10"))
            self.assertEqual(status, 1, err)
            self.assertRegex(err, r"gcc test2 round 2: killed by SIGSEGV")
            self.check(fake.load(), out, r"killed by SIGSEGV")

    def test_a_program_that_fails_every_round(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp)
            os.remove(os.path.join(fake.bin, "test3"))
            status, out, err = fakes.main(*at_count(fake, "--repetitions", "2"))
            self.assertEqual(status, 1, err)
            data = fake.load()
            failures = data["configurations"][0]["programs"]["test3"]["failures"]
            # Its calibration run fails, so it is left out of the rounds.
            self.assertEqual([f["repetition"] for f in failures], [None])
            self.assertRegex(failures[0]["message"], "calibration: exit status 127: .*test3")
            self.assertEqual(fakes.values(data, "test3"), [])
            self.assertEqual(len(fakes.values(data, "test1")), ROWS["test1"])


@unittest.skipIf(fakes.gcc_missing() or fakes.clang_missing(), "the gcc and clang presets' tools are not installed")
class FailedEveryRound(unittest.TestCase):
    """test2 of gcc crashes in every round, clang's is measured: gcc's cells say "failed" in every table,
    not "no such row", and the findings name the failure first."""

    def test_its_cells_and_the_findings_say_failed(self):
        with tempfile.TemporaryDirectory() as tmp:
            crash = f'if [ $call -gt {BEFORE_ROUNDS} ]; then echo "stack smashed" >&2; kill -SEGV $$; fi'
            support.FakeBuild(tmp, crash)
            support.FakeBuild(tmp, preset="clang")
            status, out, err = fakes.main("run", "--presets", "gcc", "clang", "--no-build", "--build-root", tmp,
                                          "--results", os.path.join(tmp, "r.json"), "--counts", "off", "--twin", "off",
                                          "--programs", "test2", "--count", str(COUNT), "--repetitions", "3")
            self.assertEqual(status, 1, err)
            for title in ("Time against sprintf", "Raw times"):
                with self.subTest(title):
                    section = out.split(f"\n## {title}", 1)[1].split("\n## ", 1)[0]
                    rows = [[c.strip() for c in line.split("|")[4:6]] for line in section.splitlines()
                            if line.startswith("| test2 ")]
                    self.assertEqual(len(rows), ROWS["test2"], section)
                    self.assertTrue(all(gcc == "failed" and clang not in ("", "failed") for gcc, clang in rows), rows)
            findings = out.split("## What this run says", 1)[1].split("\n## ", 1)[0]
            self.assertRegex(findings, r"^\n*- \*\*gcc test2 failed\*\* in 3 of 3 rounds, first: killed by SIGSEGV: "
                                       r"stack smashed")
            self.assertIn("`failed` in a time table: every run of the program failed", out)


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class Hanging(unittest.TestCase):
    """A program that never ends is cut after its timeout, which the budget gives (within the floor)
    unless --timeout does."""

    def test_cut_after_the_timeout_the_budget_gives(self):
        with tempfile.TemporaryDirectory() as tmp:
            machine = fakes.Machine(startup=math.inf)  # every run hangs
            ran = fakes.run_on(machine, support.FakeBuild(tmp), budget=2, repetitions=1)
        self.assertEqual(ran.finished.status, 1, ran.log)
        # A quarter of a 2 s budget is under the 5 s floor.
        self.assertEqual([timeout for *_, timeout in machine.calls], [timeouts.FLOOR] * len(ROWS))
        self.assertRegex(ran.log, r"gcc test1: calibration failed, left out: timed out after 5 s")
        self.assertIn("every calibration run failed", ran.log)
        self.assertIsNone(ran.finished.data)

    def test_a_real_hanging_program(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp, "exec sleep 600")
            status, out, err = fakes.main(*fake.args("--programs", "test2", "--timeout", "0.5", "--repetitions", "1"))
            started = support.started_programs(fake.started)
        self.assertEqual(status, 1, err)
        self.assertRegex(err, r"gcc test2: calibration failed, left out: timed out after 0\.5 s")
        self.assertIn("every calibration run failed", err)
        # Unless a busy machine cut it before it wrote its line, the program started once and was ended.
        self.assertIn([program for _, program, _ in started], (["test2"], []))
        for pid, _, _ in started:
            self.assertTrue(fakes.gone(pid), "the program outlived its timeout")


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class Fault(unittest.TestCase):
    """A fault inside the tool in round 3 of 5, when it starts the round's first program: the rounds
    so far are saved, marked partial, and the fault goes on up."""

    @staticmethod
    def fault():
        return OSError(errno.ENOTDIR, "Not a directory")

    def check_saved(self, data, report, values_csv):
        """The results and reports of a run that a fault stopped in round 3 of 5."""
        self.assertEqual((data["partial"], data["rounds_done"], data["interrupted_by"]), (True, 2, None))
        self.assertEqual(data["orders"], [["gcc"], ["gcc"]])  # the rounds that ran
        self.assertRegex(data["error"], r"^\w*Error: ")
        self.assertEqual({program: {len(v) for v in fakes.values(data, program)} for program in ROWS},
                         {program: {2} for program in ROWS})
        self.assertTrue(all(None not in v for program in ROWS for v in fakes.values(data, program)))
        self.assertRegex(support.unfolded(report),
                         r"- \*\*partial\*\*: stopped by an error \(\w*Error: .*\) after 2 of 5 rounds")
        # The CSV's repetitions are the rounds measured, not the five planned.
        self.assertEqual({r["repetitions"] for r in csv.DictReader(io.StringIO(values_csv))}, {"2"})

    def reports(self, fake):
        status, report, err = fakes.main("report", fake.results)
        self.assertEqual(status, 0, err)
        status, values_csv, err = fakes.main("report", fake.results, "--format", "csv")
        self.assertEqual(status, 0, err)
        return report, values_csv

    def test_the_rounds_so_far_are_saved_and_the_fault_raised(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp)
            fault = self.fault()
            machine = fakes.Machine(faults={("test1", BEFORE_ROUNDS + 3): fault})
            ran = fakes.run_on(machine, fake, count=COUNT, repetitions=5)
            self.assertIs(ran.error, fault)
            self.assertRegex(ran.log, r"(?m)^strbench: the 2 of 5 rounds measured are saved in .*, marked partial$")
            data = fake.load()
            self.assertEqual(data["error"], "NotADirectoryError: [Errno 20] Not a directory")
            self.check_saved(data, *self.reports(fake))

    def test_a_fault_before_the_first_round_saves_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp)
            fault = self.fault()
            machine = fakes.Machine(faults={("test4", 1): fault})  # test4's calibration run
            ran = fakes.run_on(machine, fake, count=COUNT, repetitions=2)
            self.assertIs(ran.error, fault)
            self.assertFalse(os.path.exists(fake.results))

    def test_a_real_fault(self):
        """test5, the last program of round 2, replaces the tool's temporary directory with a file, so
        that starting round 3's first program raises an OSError: exit status 4, the traceback."""
        with tempfile.TemporaryDirectory() as tmp:
            scratch = os.path.join(tmp, "scratch")
            os.mkdir(scratch)
            fake = support.FakeBuild(tmp, faults={"test5": (BEFORE_ROUNDS + 2, f"rm -rf {scratch}; touch {scratch}")})
            with mock.patch("tempfile.tempdir", scratch):
                status, out, err = fakes.main(*at_count(fake, "--repetitions", "5"))
            self.assertEqual(status, 4, err)  # a fault, not a usage error (2) or a rule (3)
            self.assertIn("Traceback (most recent call last):", err)
            self.assertRegex(err, r"(?m)^strbench: the 2 of 5 rounds measured are saved in .*, marked partial$")
            self.assertRegex(err, r"(?m)^strbench: failed: \w*Error: ")
            self.check_saved(fake.load(), *self.reports(fake))


# test2's batches, as its verbose run names them on standard error.
VERBOSE_TEST2 = (r'case "$*" in *-v*) printf "\tsprintf:start\n\tCharAryStream:start\n\tstringstream:start\n" >&2;; '
                 r'esac')


@unittest.skipIf(fakes.gcc_missing() or fakes.clang_missing(), "the gcc and clang presets' tools are not installed")
class MissingCounts(unittest.TestCase):
    """Counts that could not be made: gcc and clang, test2 counted under a valgrind that fails, or with
    none on the path. The run fails, the report and the results say why, and a count rule over the
    missing figures breaks unless it allows them or the counts are off."""

    def run_gate(self, tmp, rule, *extra):
        support.FakeBuild(tmp, VERBOSE_TEST2)
        support.FakeBuild(tmp, VERBOSE_TEST2, preset="clang")
        results = os.path.join(tmp, "results.json")
        status, out, err = fakes.main("run", "--presets", "gcc,clang", "--no-build", "--build-root", tmp,
                                      "--results", results, "--twin", "off", "--programs", "test2", "--count", "100",
                                      "--repetitions", "1", "--fail-on", rule, *extra)
        return status, out, err, results

    def failing_valgrind(self, tmp):
        """A valgrind on the path that fails at once."""
        bin_dir = os.path.join(tmp, "fake-bin")
        os.mkdir(bin_dir)
        with open(os.path.join(bin_dir, "valgrind"), "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\necho '==1== valgrind: fatal error' >&2\nexit 1\n")
        os.chmod(os.path.join(bin_dir, "valgrind"), 0o755)
        return mock.patch.dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])

    def sigill_valgrind(self, tmp):
        """A valgrind on the path that meets an instruction it cannot decode in the program (a build with
        -march=native on a newer processor): it prints its account, then its statistics, and dies by SIGILL."""
        bin_dir = os.path.join(tmp, "fake-bin")
        os.mkdir(bin_dir)
        with open(os.path.join(bin_dir, "valgrind"), "w", encoding="utf-8") as f:
            f.write(f'#!/bin/sh\ncase "$1" in --version) echo valgrind-3.19.0; exit 0;; esac\n'
                    f'cat "{support.path("valgrind-sigill.txt")}" >&2\nkill -ILL $$\n')
        os.chmod(os.path.join(bin_dir, "valgrind"), 0o755)
        return mock.patch.dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])

    def no_valgrind(self, tmp):
        which = counts.shutil.which
        return mock.patch.object(counts.shutil, "which", lambda name, *a, **k: None if name == "valgrind"
                                 else which(name, *a, **k))

    CASES = [("fails under valgrind", failing_valgrind,
              "counting failed: callgrind -c50: exit status 1: valgrind: fatal error"),
             ("dies by SIGILL under valgrind", sigill_valgrind,
              "counting failed: callgrind -c50: killed by SIGILL: valgrind: Unrecognised instruction at address "
              f"0x10a2b4; {counts.CANNOT_COUNT}"),
             ("no valgrind on the path", no_valgrind, "counting failed: valgrind is not installed")]

    def test_the_run_fails_and_the_rule_breaks(self):
        for why, environment, reason in self.CASES:
            with self.subTest(why), tempfile.TemporaryDirectory() as tmp, environment(self, tmp):
                status, out, err, results = self.run_gate(tmp, "instructions:+1%")
                self.assertEqual(status, 3, err)
                self.assertNotIn("every rule holds", err)
                self.assertIn(reason, err)
                regressions = out[out.index("## Regressions"):]
                self.assertEqual(len(re.findall(rf"(?m)^  - test2 .*, clang against gcc: no instructions for gcc: "
                                                rf"{re.escape(reason)}", regressions)), 3, regressions)
                # the run's section and the findings name the failure and its reason, whatever the line width
                flat = " ".join(out.split())
                where = f"gcc{' test2' if 'callgrind' in reason else ''}"
                self.assertIn(f"**{where}**: {reason}", flat)
                findings = " ".join(out.split("## What this run says", 1)[1].split("\n## ", 1)[0].split())
                self.assertIn(f"**{where}: counting failed**: {reason.removeprefix('counting failed: ')}", findings)
                self.assertNotIn("refs:", out)
                counted = out.split("## Instructions per line", 1)[1].split("\n## ", 1)[0]
                self.assertNotRegex(counted, r"\| +--- +\|")
                self.assertRegex(counted, r"\| test2 +\| sprintf +\| +0 \| +failed")
                self.assertRegex(out, r"`failed`: counting the program failed")
                self.assertNotRegex(out, r"`---`: the program printed no value;")
                with open(results, encoding="utf-8") as f:
                    section = json.load(f)["counts"]
                self.assertEqual({c["status"] for c in section["configurations"].values()}, {"failed"})
                status, values, err = fakes.main("report", results, "--format", "csv")
                self.assertEqual(status, 0, err)
                statuses = {r["counts_status"] for r in csv.DictReader(io.StringIO(values))}
                self.assertEqual(len(statuses), 1, statuses)
                self.assertRegex(statuses.pop(), r"^failed: ")

    def test_unless_the_user_says_otherwise(self):
        for why, extra, rule, expected in (("a rule that allows missing cells", (), "instructions:+1%:allow-missing",
                                            1),
                                           ("--counts off", ("--counts", "off"), "instructions:+1%", 0)):
            with self.subTest(why), tempfile.TemporaryDirectory() as tmp, self.failing_valgrind(tmp):
                status, out, err, _ = self.run_gate(tmp, rule, *extra)
                self.assertEqual(status, expected, err)
                self.assertIn("every rule holds on 3 compared cells", err)
                self.assertNotIn("## Regressions", out)


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class KnownRows(unittest.TestCase):
    """test2 prints a row no configuration has in its first measured run: that run fails alone, named
    on standard error, and the rounds after it are measured."""

    def test_a_first_run_with_an_extra_row(self):
        report = support.data(support.FIXTURES["test2"])
        extra = report.rstrip(b"\n") + b"\n,bogus row    ,       0.500,\n"
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp)
            machine = fakes.Machine(faults={("test2", BEFORE_ROUNDS + 1): {"stdout": extra}})
            ran = fakes.run_on(machine, fake, count=COUNT, repetitions=6, programs="test2")
            self.assertEqual(ran.finished.status, 1, ran.log)
            self.assertRegex(ran.log, r"gcc test2 round 1: the report prints 1 row\(s\) that the program's known "
                                      r"rows for this configuration do not list: 'bogus row'")
            data = fake.load()
        entry = data["configurations"][0]["programs"]["test2"]
        self.assertEqual(entry["techniques"], support.SINGLE)
        self.assertEqual([f["repetition"] for f in entry["failures"]], [0])
        self.assertEqual(len(fakes.values(data, "test2")), ROWS["test2"])
        self.assertTrue(all(v[0] is None and None not in v[1:] for v in fakes.values(data, "test2")))


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class Bounds(unittest.TestCase):
    """A program that prints one huge line: the run fails, and what is kept of it stays a few KB in the
    results, the report and the log."""

    CASES = [("a huge line on stdout", f"head -c {runner.OUTPUT_LIMIT + 100000} /dev/zero | tr '\\0' x; echo",
              r"printed more than the \d+ bytes allowed on stdout"),
             ("a long line under the limit", f'LC_ALL=C sed "s/10000/$n/" "{support.path(support.FIXTURES["test2"])}"; '
                                             "head -c 1000000 /dev/zero | tr '\\0' x; echo; exit 0",
              r"unreadable report: unexpected line in the report: b'x+ \[\.\.\. \d+ characters cut"),
             # Past the limit whatever its exit status: the cap on its files ends it there.
             ("a huge line on stderr", f"head -c {runner.OUTPUT_LIMIT + 100000} /dev/zero | tr '\\0' y >&2; exit 1",
              r"printed more than the \d+ bytes allowed on stderr"),
             ("a stderr line under the limit", "head -c 1000000 /dev/zero | tr '\\0' y >&2; exit 1",
              r"exit status 1: y+ \[\.\.\. \d+ characters cut \.\.\.\] y+$")]

    def test_the_run_fails_and_its_output_is_cut(self):
        for why, code, message in self.CASES:
            with self.subTest(why), tempfile.TemporaryDirectory() as tmp:
                fake = support.FakeBuild(tmp, faults={"test2": (BEFORE_ROUNDS + 2, code)})
                status, out, err = fakes.main(*at_count(fake, "--repetitions", "2", "--programs", "test2"))
                self.assertEqual(status, 1, err[:2000])
                failures = fake.load()["configurations"][0]["programs"]["test2"]["failures"]
                self.assertEqual([f["repetition"] for f in failures], [1])
                self.assertRegex(failures[0]["message"], message)
                self.assertLess(len(failures[0]["message"]), 2 * parse.EXCERPT)
                self.assertLess(os.path.getsize(fake.results), 50000)
                self.assertLess(len(out) + len(err), 50000)


if __name__ == "__main__":
    unittest.main()
