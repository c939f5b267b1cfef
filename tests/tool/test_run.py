"""The run command on fake programs (shell scripts that print recorded reports): what runs, what is
refused before anything runs, timeouts, signals and progress; programs that crash, hang or print
garbage, a signal while one runs; the order of a round."""
import collections
import csv
import io
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import support
from strbench.build import cmake as build, presets
from strbench.measure import calibration, run
from strbench.stats import order
from strbench.data import results

# A fake program's calls before round 1: its calibration run and its start-up runs.
BEFORE_ROUNDS = 1 + calibration.STARTUP_RUNS

# The fakes stand in for the gcc preset, which must look installed.
INSTALLED = shutil.which("g++") and shutil.which("cmake")


def strbench(*args):
    p = subprocess.run([support.LAUNCHER, *args], cwd=support.ROOT, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=300)
    return p.returncode, p.stdout, p.stderr


def gone(pid):
    """No such process, or only its exit status left (a zombie waiting for whoever reaps orphans)."""
    for _ in range(100):  # SIGKILL takes effect at once, but not within the same instant
        try:
            with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.05)
    return False


@unittest.skipUnless(INSTALLED, "g++ or cmake is not installed")
class FakeRun(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.results = os.path.join(self.root, "r.json")

    def tearDown(self):
        self.tmp.cleanup()

    def args(self, *more):
        return ["run", "--presets", "gcc", "--no-build", "--build-root", self.root, "--results", self.results,
                "--counts", "off", "--twin", "off", *more]

    def test_refused_before_anything_runs(self):
        log = support.FakeBuild(self.root).started
        a_file = os.path.join(self.root, "file")
        open(a_file, "w").close()
        for more, message in (
                (["--baseline", "printf"], r"baseline technique 'printf' is a row of none of test1, test2"),
                (["--programs", "test2", "--baseline", "std::string (+)"], r"'std::string \(\+\)' is a row of none"),
                (["--techniques", "WTL", "--programs", "test2,test3"], r"--techniques 'WTL' matches no row of "
                                                                      r"test2, test3"),
                (["--techniques", "("], r"not a regular expression"),
                (["--programs", "test9"], r"unknown program\(s\) test9 \(known: test1, test2, test3, test4, test5\)"),
                (["--results", os.path.join(a_file, "r.json")], r"is not a directory"),
                (["--results", "/proc/strbench-r.json"], r"cannot write the results there"),
                (["--presets", "asan"], r"asan: a check build .* --allow-check-builds"),
                (["--values"], r"--values needs --format csv"),
                (["--reference", "clang"], r"--reference 'clang': no such column \(columns: gcc\)$"),
                (["--reference", "gcc twin"], r"--reference 'gcc twin': no such column \(columns: gcc\)$"),
                (["--twin", "on", "--reference", "twin"], r"no such column \(columns: gcc, gcc twin\)$"),
                (["--columns", "time,speed"], r"--columns: unknown kind\(s\) speed \(kinds: time, relative, "),
                (["--values", "--format", "csv", "--columns", "ratio"], r"--values needs the time kind")):
            with self.subTest(more):
                status, out, err = strbench(*self.args(*more))
                self.assertEqual(status, 2, err)
                self.assertRegex(err, message)
                self.assertEqual(support.started_programs(log), [])
                self.assertFalse(os.path.exists(self.results))
        self.assertEqual(sorted(os.listdir(self.root)), ["file", "gcc"])  # no probe file left behind

    def test_filtered_run_measures_and_records_only_what_was_asked(self):
        log = support.FakeBuild(self.root).started
        status, out, err = strbench(*self.args("--programs", "test1,test3", "--techniques", "CharAry|strcat",
                                               "--count", "100", "--repetitions", "2", "--format", "csv"))
        self.assertEqual(status, 0, err)
        self.assertEqual({program for _, program, _ in support.started_programs(log)}, {"test1", "test3"})
        data = results.Results.load(self.results).data()
        self.assertEqual(data["filter"], {"programs": ["test1", "test3"], "techniques": "CharAry|strcat"})
        self.assertEqual(data["count"], {"test1": 100, "test3": 100})
        recorded = {(m["program"], m["technique"]) for m in data["measurements"]}
        self.assertEqual(recorded, {("test1", "sprintf"), ("test1", "strcpy+strcat"),
                                    ("test1", "CharAryStream local"), ("test1", "CharAryStream static"),
                                    ("test3", "sprintf"), ("test3", "CharAryStream")})
        # The baseline is recorded for the relative column, but the report shows only the chosen rows.
        rows = list(csv.DictReader(io.StringIO(out)))
        self.assertEqual({(r["program"], r["technique"]) for r in rows}, recorded - {("test1", "sprintf"),
                                                                                     ("test3", "sprintf")})
        self.assertTrue(all(r["relative"] for r in rows), rows)
        # A count of 100 makes the batches far too short: the warning comes with --count too.
        self.assertRegex(err, r"--count test1 100, test3 100: fastest batch \d+\.\d ms, about \d+ s for 2 rounds")
        self.assertRegex(err, r"batch lasts \d+\.\d\d ms, under 0\.2 ms")
        self.assertIn("under 0.2 ms", " ".join(data["context"]["warnings"]))
        status, out, err = strbench("report", self.results)
        self.assertEqual(status, 0, err)
        self.assertIn("\n- filtered: programs test1, test3; techniques matching `CharAry|strcat`\n", out)

    def test_the_report_against_the_twin(self):
        support.FakeBuild(self.root)
        status, out, err = strbench(*self.args("--twin", "on", "--reference", "gcc twin", "--columns", "ratio",
                                               "--count", "100", "--repetitions", "2", "--programs", "test2"))
        self.assertEqual(status, 0, err)
        self.assertEqual(re.findall(r"(?m)^## .*", out), ["## What this run says", "## Time against gcc twin",
                                                          "## Measured noise: the twin against its original",
                                                          "## Configurations"])
        self.assertRegex(out, r"(?m)^\| program +\| technique +\| set \| +gcc /gcc twin \|$")
        self.assertRegex(out, r"(?m)^\| test2 +\| sprintf +\| +0 \| +\d\.\d\d (faster|slower|same) \|$")

    @unittest.skipIf(presets.problems(presets.load()["clang"]), "clang is not installed")
    def test_a_reference_that_failed_to_build(self):
        support.FakeBuild(self.root)  # no clang build tree: clang fails, gcc is measured
        status, out, err = strbench(*self.args("--presets", "gcc,clang", "--reference", "clang", "--twin", "on",
                                               "--count", "100", "--repetitions", "1", "--programs", "test2"))
        self.assertEqual(status, 1, err)
        self.assertIn("strbench: --reference clang: not measured; the configurations are compared with gcc", err)
        self.assertIn("## Measured noise: the twin against its original\n", out)

    @unittest.skipIf(presets.problems(presets.load()["clang"]), "clang is not installed")
    def test_the_recorded_round_order_is_what_ran(self):
        ran = os.path.join(self.root, "ran")
        body = f'echo "$(basename "$(dirname "$(dirname "$0")")") $(basename "$0")" >> {shlex.quote(ran)}'
        for preset in ("gcc", "clang"):
            support.FakeBuild(self.root, body, preset=preset)
        programs = ["test2", "test3"]
        rounds = order.cycle_length(3) + 1  # a full cycle and the first round of the next
        status, out, err = strbench(*self.args("--presets", "gcc,clang", "--twin", "on", "--count", "100",
                                               "--repetitions", str(rounds), "--programs", ",".join(programs)))
        self.assertEqual(status, 0, err)
        data = results.Results.load(self.results).data()
        self.assertEqual(data["order"], "williams")
        orders = data["orders"]
        self.assertEqual(len(orders), rounds)
        with open(ran, encoding="utf-8") as f:
            started = f.read().split("\n")[:-1]
        calibrated = [f"{c} {p}" for p in programs for c in ("gcc", "clang")] * BEFORE_ROUNDS  # the twin takes gcc's
        self.assertEqual(started[:len(calibrated)], calibrated)
        executable = {"gcc": "gcc", "clang": "clang", "gcc twin": "gcc"}
        self.assertEqual(started[len(calibrated):],
                         [f"{executable[n]} {p}" for names in orders for p in programs for n in names])
        # Over the full cycle, each configuration in each position twice.
        for name, where in order.positions(orders[:-1]).items():
            self.assertEqual(collections.Counter(where), {0: 2, 1: 2, 2: 2}, name)
        self.assertEqual(orders[-1], orders[0])

    def test_a_program_of_five_input_sets_has_a_row_per_set_in_each_table(self):
        support.FakeBuild(self.root)
        status, out, err = strbench(*self.args("--count", "100", "--repetitions", "2", "--programs", "test5"))
        self.assertEqual(status, 0, err)
        expected = [("test5", t, str(s)) for t in support.TEST5_LIBSTDCXX for s in range(5)]
        for heading in ("## Raw times: ns per line, the minimum of the repetitions\n", "## Time against sprintf\n"):
            section = out.split(heading, 1)[1].split("\n## ", 1)[0]
            keys = [tuple(c.strip() for c in line.split("|")[1:4]) for line in section.splitlines()
                    if line.startswith("| test5 ")]
            self.assertEqual(keys, expected, heading)

    def test_a_build_without_a_library_names_its_package(self):
        support.FakeBuild(self.root, config={"test4_features": ["to_chars", "ospanstream"], "system": "Linux"})
        status, out, err = strbench(*self.args("--count", "100", "--repetitions", "1", "--programs", "test4"))
        self.assertEqual(status, 0, err)
        self.assertIn("strbench: gcc: test4 without the fmt rows (apt-get install libfmt-dev)", err)
        self.assertIn("strbench: gcc: test4 without the absl rows (apt-get install libabsl-dev)", err)

    def test_progress_in_a_pipe(self):
        support.FakeBuild(self.root)
        status, out, err = strbench(*self.args("--count", "100", "--repetitions", "3"))
        self.assertEqual(status, 0, err)
        self.assertNotIn("\r", err)
        lines = err.splitlines()
        # The first line of each phase comes at once; later ones at most every few seconds.
        self.assertRegex(err, rf"(?m)^strbench: calibration, 0/{5 * BEFORE_ROUNDS} runs, about \d+ s left$")
        self.assertRegex(err, r"(?m)^strbench: measuring, round 1/3, 0/15 runs, about \d+ s left$")
        self.assertTrue([line for line in lines if line.startswith("strbench: round ")][-1]
                        .startswith("strbench: round 3/3: "), err)

    def test_a_hanging_program_is_cut_after_the_timeout_the_budget_gives(self):
        support.FakeBuild(self.root, "exec sleep 600")
        status, out, err = strbench(*self.args("--budget", "2", "--repetitions", "1"))
        self.assertEqual(status, 1, err)
        # A quarter of a 2 s budget is under the 5 s floor.
        self.assertRegex(err, r"gcc test1: calibration failed, left out: timed out after 5 s")
        self.assertIn("every calibration run failed", err)

    def test_a_signal_ends_the_running_program_and_its_children(self):
        fake = support.FakeBuild(self.root, 'sleep 600 &\necho "$! child" >> "$(dirname "$0")/../../started"\n'
                                 "wait")
        log = fake.started
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal.Signals(signum).name):
                if os.path.exists(log):
                    os.remove(log)
                tool = subprocess.Popen([support.LAUNCHER, *self.args("--count", "100")], cwd=support.ROOT,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
                try:
                    for _ in range(600):
                        if len(support.started_programs(log)) >= 2:
                            break
                        time.sleep(0.05)
                    started = support.started_programs(log)
                    self.assertEqual([p for _, p, _ in started], ["test1", "child"])
                    tool.send_signal(signum)
                    out, err = tool.communicate(timeout=60)
                finally:
                    if tool.poll() is None:
                        tool.kill()
                        tool.wait()
                self.assertEqual(tool.returncode, 128 + signum, err)
                self.assertIn(f"{signal.Signals(signum).name}: stopped", err)
                for pid, program, _ in started:
                    self.assertTrue(gone(pid), program)
                self.assertFalse(os.path.exists(self.results))


@unittest.skipUnless(INSTALLED, "g++ or cmake is not installed")
class CheckBuilds(unittest.TestCase):
    def test_measured_when_allowed_and_named_in_the_warnings(self):
        with tempfile.TemporaryDirectory() as root:
            support.FakeBuild(root, preset="asan")
            target = os.path.join(root, "r.json")
            status, out, err = strbench("run", "--presets", "asan", "--allow-check-builds", "--no-build",
                                        "--build-root", root, "--results", target, "--count", "100",
                                        "--repetitions", "1", "--programs", "test2", "--counts", "off")
            self.assertEqual(status, 0, err)
            self.assertIn("- **warning**: asan is a check build (sanitizers): its times are not timing figures",
                          out)
            with open(target, encoding="utf-8") as f:
                self.assertTrue(json.load(f)["configurations"][0]["check_build"])


class Presets(unittest.TestCase):
    def test_list_items_with_spaces(self):
        available = {name: None for name in ("gcc", "clang", "mingw")}
        for requested in (["gcc, clang"], ["gcc ,clang", "gcc"], [" gcc", "clang "], ["gcc,", "clang"]):
            with self.subTest(requested):
                self.assertEqual(run.choose(available, requested), ["gcc", "clang"])
        with self.assertRaisesRegex(run.UsageError, r"unknown preset\(s\) clng \(known: gcc, clang, mingw\)"):
            run.choose(available, ["gcc, clng"])


class Rounds(unittest.TestCase):
    def test_compared_runs_follow_each_other(self):
        gcc, clang = (build.Configuration(n, "build/" + n, {"name": n, "bin_dir": "b"}) for n in ("gcc", "clang"))
        twin = run.twin_of(gcc)
        self.assertEqual((twin.name, twin.config), ("gcc twin", gcc.config))
        cells = [(c, p) for p in ("test1", "test2") for c in (gcc, clang, twin)]
        for r in range(2 * order.cycle_length(3)):
            runs, names = run.schedule(cells, r)
            self.assertEqual(names, order.round_order(["gcc", "clang", "gcc twin"], r))
            self.assertEqual([(c.name, p) for c, p in runs], [(n, p) for p in ("test1", "test2") for n in names])


# Faults: programs that crash, hang or print garbage, and a signal to the tool.
COUNT = 10000  # the count in the recorded outputs' headings
ROWS = support.FIXTURE_MEASUREMENTS


def _gcc_missing():
    try:
        return presets.problems(presets.load()["gcc"])
    except Exception as e:  # no presets file, no gcc preset
        return [str(e)]


def at_count(fake, *extra):
    """The run of a fake build at the recorded outputs' count."""
    return fake.command("--count", str(COUNT), *extra)


def values(data, program):
    return [m["values_ns"] for m in data["measurements"] if m["program"] == program]


def report_cells(markdown, program):
    """The gcc cells of the time table's rows of one program."""
    section = markdown.split("\n## Raw times: ", 1)[1].split("\n## ", 1)[0]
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
                fake = support.FakeBuild(tmp, faults={"test2": (BEFORE_ROUNDS + 2, code)})
                p = subprocess.run(at_count(fake, "--repetitions", "3", "--timeout", "10"), capture_output=True,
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
                self.assertTrue(all(re.fullmatch(r"\d+ \(median \d+\) \(2/3\)( [!~v]+)?", c) for c in cells), cells)
                self.assertFalse(any("/3)" in c for c in report_cells(p.stdout, "test1")))
                self.assertRegex(p.stdout, rf"\*\*gcc test2\*\*: 1 failed run\(s\), first: {message}")

    def test_a_program_that_fails_every_round(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp)
            os.remove(os.path.join(fake.bin, "test3"))
            p = subprocess.run(at_count(fake, "--repetitions", "2"), capture_output=True, text=True, timeout=300)
            self.assertEqual(p.returncode, 1, p.stderr)
            data = fake.load()
            failures = data["configurations"][0]["programs"]["test3"]["failures"]
            # Its calibration run fails, so it is left out of the rounds.
            self.assertEqual([f["repetition"] for f in failures], [None])
            self.assertRegex(failures[0]["message"], "calibration: exit status 127: .*test3")
            self.assertEqual(values(data, "test3"), [])
            self.assertEqual(len(values(data, "test1")), ROWS["test1"])


@unittest.skipIf(_gcc_missing(), "the gcc preset's tools are not installed")
class Budget(unittest.TestCase):
    """Programs of a known start-up: without --repetitions, a budget too small for 64 rounds of them
    gets fewer, each of them measured, and the run says so."""

    STARTUP = 0.05  # seconds each fake program sleeps

    def test_fewer_rounds_where_start_up_fills_the_budget(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp, f"sleep {self.STARTUP}")
            # 64 rounds of five programs need 16 s of start-up alone.
            p = subprocess.run(fake.command("--budget", "15"), capture_output=True, text=True, timeout=300)
            self.assertEqual(p.returncode, 0, p.stderr)
            data = fake.load()
        rounds = data["repetitions"]
        self.assertTrue(run.FEWEST_ROUNDS <= rounds < run.ROUNDS, rounds)
        self.assertEqual((data["rounds_done"], data["partial"], len(data["orders"])), (rounds, False, rounds))
        self.assertTrue(all(len(m["values_ns"]) == rounds and None not in m["values_ns"]
                            for m in data["measurements"]))
        self.assertGreaterEqual(data["predicted_seconds"], rounds * len(ROWS) * self.STARTUP)
        note = f"{rounds} rounds instead of {run.ROUNDS}: the programs' start-up"
        self.assertIn(f"strbench: {note}", p.stderr)
        self.assertTrue(any(w.startswith(note) for w in data["context"]["warnings"]), data["context"]["warnings"])
        self.assertRegex(p.stderr, rf"(?m)^strbench: round {rounds}/{rounds}: ")
        self.assertIn(note, p.stdout)  # among the report's notes


@unittest.skipIf(_gcc_missing(), "the gcc preset's tools are not installed")
class Fault(unittest.TestCase):
    """A fault inside the tool in round 3 of 5: test5, the last program of round 2, replaces the tool's
    temporary directory with a file, so that starting round 3's first program raises an OSError."""

    def test_the_rounds_so_far_are_saved_and_the_traceback_printed(self):
        with tempfile.TemporaryDirectory() as tmp:
            scratch = os.path.join(tmp, "scratch")
            os.mkdir(scratch)
            fake = support.FakeBuild(tmp, faults={"test5": (BEFORE_ROUNDS + 2, f"rm -rf {scratch}; touch {scratch}")})
            p = subprocess.run(at_count(fake, "--repetitions", "5"), capture_output=True, text=True, timeout=300,
                               env={**os.environ, "TMPDIR": scratch})
            self.assertEqual(p.returncode, 4, p.stderr)  # a fault, not a usage error (2) or a rule (3)
            self.assertIn("Traceback (most recent call last):", p.stderr)
            self.assertRegex(p.stderr, r"(?m)^strbench: the 2 of 5 rounds measured are saved in .*, marked partial$")
            self.assertRegex(p.stderr, r"(?m)^strbench: failed: \w*Error: ")
            data = fake.load()
            self.assertEqual((data["partial"], data["rounds_done"], data["interrupted_by"]), (True, 2, None))
            self.assertEqual(data["orders"], [["gcc"], ["gcc"]])  # the rounds that ran
            self.assertRegex(data["error"], r"^\w*Error: ")
            self.assertEqual({program: {len(v) for v in values(data, program)} for program in ROWS},
                             {program: {2} for program in ROWS})
            self.assertTrue(all(None not in v for program in ROWS for v in values(data, program)))
            status, out, err = strbench("report", fake.results)
            self.assertEqual(status, 0, err)
            self.assertRegex(out, r"- \*\*partial\*\*: stopped by an error \(\w*Error: .*\) after 2 of 5 rounds")
            # The CSV's repetitions are the rounds measured, not the five planned.
            status, out, err = strbench("report", fake.results, "--format", "csv")
            self.assertEqual({r["repetitions"] for r in csv.DictReader(io.StringIO(out))}, {"2"})

    def test_a_fault_before_the_first_round_saves_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            scratch = os.path.join(tmp, "scratch")
            os.mkdir(scratch)
            # test4's calibration run, before the rounds.
            fake = support.FakeBuild(tmp, faults={"test4": (1, f"rm -rf {scratch}; touch {scratch}")})
            p = subprocess.run(at_count(fake, "--repetitions", "2"), capture_output=True, text=True, timeout=300,
                               env={**os.environ, "TMPDIR": scratch})
            self.assertEqual(p.returncode, 4, p.stderr)  # a fault, not a usage error (2) or a rule (3)
            self.assertIn("Traceback (most recent call last):", p.stderr)
            self.assertFalse(os.path.exists(fake.results))


@unittest.skipIf(_gcc_missing(), "the gcc preset's tools are not installed")
class Interrupted(unittest.TestCase):
    """A signal while a program runs: the program is killed, the rounds so far are saved, marked
    partial, and reported; the exit status names the signal."""

    def interrupt(self, fake, signum, args):
        p = subprocess.Popen(at_count(fake, *args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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
                # test2's run in round 2 hangs until the signal comes.
                fake = support.FakeBuild(tmp, faults={"test2": (BEFORE_ROUNDS + 2, self.hang(tmp))})
                code, out, err, pid = self.interrupt(fake, signum, ["--repetitions", "3"])
                self.assertEqual(code, status, err)
                self.assertGone(pid)
                self.assertIn(f"{signum.name}: stopped after 1 of 3 rounds", err)
                data = fake.load()
                self.assertEqual((data["partial"], data["rounds_done"], data["interrupted_by"]),
                                 (True, 1, signum.name))
                self.assertEqual(data["orders"], [["gcc"], ["gcc"]])  # round 2 had started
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
            fake = support.FakeBuild(tmp, faults={"test1": (1, self.hang(tmp))})
            code, out, err, pid = self.interrupt(fake, signal.SIGINT, ["--repetitions", "2"])
            self.assertEqual(code, 130, err)
            self.assertGone(pid)
            self.assertIn("stopped before any program was measured; no results file", err)
            self.assertEqual(out, "")
            self.assertFalse(os.path.exists(fake.results))


if __name__ == "__main__":
    unittest.main()
