"""The build trees of a run: the lock that keeps a second run off a tree in use, the probes that came
out against an installed package (configured again clean, else named), and every configuration asked
for accounted for in the results and the report. cmake is a shell script on PATH that notes its
arguments; the programs are FakeBuild's, run on fakes.Machine."""
import contextlib
import fcntl
import io
import json
import os
import tempfile
import unittest
from unittest import mock

import fakes
import support
from strbench.analysis import table
from strbench.build import cmake, lock, presets, try_tree
from strbench.data import results
from strbench.errors import TreeBusy, UsageError
from strbench.report import json as report_json, markdown as report_markdown

HEALTHY = ["to_chars", "ospanstream", "fmt", "absl"]
SPOILED = ["to_chars", "ospanstream"]  # as a configure beside another one cached it


def fake_cmake(directory, body=""):
    """A cmake on PATH (while the returned patch is active) that appends its arguments to
    directory/calls, then runs body (shell code; $dir is the -B argument)."""
    with open(os.path.join(directory, "cmake"), "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\necho "$*" >> "{directory}/calls"\n'
                'dir=; prev=; for a; do [ "$prev" = -B ] && dir=$a; prev=$a; done\n' + body + "\nexit 0\n")
    os.chmod(os.path.join(directory, "cmake"), 0o755)
    return mock.patch.dict(os.environ, PATH=directory + os.pathsep + os.environ["PATH"])


def cmake_calls(directory):
    path = os.path.join(directory, "calls")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [line.split() for line in f]


@contextlib.contextmanager
def other_run(tree, record):
    """A fake other run holding the tree's lock: the lock file says record, and is flocked here."""
    os.makedirs(tree, exist_ok=True)
    with open(os.path.join(tree, lock.LOCK_FILE), "w", encoding="utf-8") as f:
        f.write(json.dumps(record) if record is not None else "")
        f.flush()
        fcntl.flock(f, fcntl.LOCK_EX)
        yield


def locked_by_someone(tree):
    """Whether another holder has the tree's lock: a fresh open of its file cannot take it."""
    with open(os.path.join(tree, lock.LOCK_FILE), "a+", encoding="utf-8") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return True
        fcntl.flock(f, fcntl.LOCK_UN)
        return False


OTHER = {"pid": 4242, "started": "2030-01-02T03:04:05+00:00", "command": "strbench run --presets gcc"}


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class TwoRunsOnOneTree(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.fake = support.FakeBuild(os.path.join(self.tmp.name, "trees"))
        self.tree = os.path.join(self.fake.root, "gcc")
        self.bin = os.path.join(self.tmp.name, "bin")
        os.makedirs(self.bin)

    def tearDown(self):
        self.tmp.cleanup()

    def building_run(self):
        """strbench run of the gcc preset into the fake's build root, configured and built (by the fake
        cmake, the tree keeping FakeBuild's programs)."""
        return fakes.main("run", "--presets", "gcc", "--build-root", self.fake.root, "--results", self.fake.results,
                          "--counts", "off", "--twin", "off", "--count", "100", "--repetitions", "1")

    def test_a_second_run_leaves_a_tree_in_use_alone_and_names_the_other(self):
        with open(os.path.join(self.tree, cmake.CONFIG_FILE), "rb") as f:
            config = f.read()
        with fake_cmake(self.bin), other_run(self.tree, OTHER):
            status, out, err = self.building_run()
        self.assertEqual(status, 2, err)
        self.assertIn(f"{os.path.realpath(self.tree)} is in use by another strbench run (PID 4242, started "
                      "2030-01-02T03:04:05+00:00: strbench run --presets gcc); wait for it to end, or give this run "
                      "another --build-root", err)
        self.assertEqual(cmake_calls(self.bin), [])  # neither configured nor built
        self.assertEqual(support.started_programs(self.fake.started), [])
        with open(os.path.join(self.tree, cmake.CONFIG_FILE), "rb") as f:
            self.assertEqual(f.read(), config)
        self.assertFalse(os.path.exists(self.fake.results))
        with fake_cmake(self.bin):  # once the other run has ended
            status, out, err = self.building_run()
        self.assertEqual(status, 0, err)
        self.assertEqual([call[:2] for call in cmake_calls(self.bin)], [["--preset", "gcc"], ["--build", self.tree]])

    def test_the_message_names_what_the_lock_file_says(self):
        cases = [(OTHER, "(PID 4242, started 2030-01-02T03:04:05+00:00: strbench run --presets gcc)"),
                 ({"pid": 7}, "(PID 7)"),
                 (None, "(a run that has not yet said who it is)")]  # locked, its record not yet written
        for record, named in cases:
            with self.subTest(record=record), other_run(self.tree, record):
                ran = fakes.run_on(fakes.Machine(), self.fake)
                self.assertIsInstance(ran.error, TreeBusy)
                self.assertIn(f"in use by another strbench run {named};", str(ran.error))

    def test_the_lock_is_held_while_the_run_measures_and_dropped_at_its_end(self):
        machine = fakes.Machine()
        runs = machine.execute
        seen = []

        def execute(command, cpu=None, timeout=None, env=None):
            if not seen:
                seen.append(locked_by_someone(self.tree))
                with open(os.path.join(self.tree, lock.LOCK_FILE), encoding="utf-8") as f:
                    seen.append(json.load(f)["pid"])
            return runs(command, cpu, timeout, env)

        with mock.patch.object(machine, "execute", execute):
            ran = fakes.run_on(machine, self.fake, count=100, repetitions=1)
        self.assertIsNone(ran.error, ran.log)
        self.assertEqual(seen, [True, os.getpid()])
        self.assertFalse(locked_by_someone(self.tree))
        with open(os.path.join(self.tree, lock.LOCK_FILE), encoding="utf-8") as f:
            self.assertEqual(f.read(), "")  # names no run that has ended

    def test_a_refused_tree_releases_the_others_taken(self):
        trees = [os.path.join(self.tmp.name, name) for name in ("a-first", "b-held")]
        with other_run(trees[1], OTHER), self.assertRaises(TreeBusy):
            with lock.held(trees):
                self.fail("entered with a tree held by another run")
        self.assertFalse(locked_by_someone(trees[0]))


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class UnwritableBuildRoot(unittest.TestCase):
    def test_refused_before_any_build(self):
        # A file where the build root's directory belongs, as good as a read-only disk for the run.
        with tempfile.TemporaryDirectory() as tmp:
            blocker = os.path.join(tmp, "a-file")
            with open(blocker, "w", encoding="utf-8"):
                pass
            os.makedirs(os.path.join(tmp, "bin"))
            with fake_cmake(os.path.join(tmp, "bin")):
                status, out, err = fakes.main("run", "--presets", "gcc", "--build-root", os.path.join(blocker, "trees"),
                                              "--results", os.path.join(tmp, "r.json"), "--counts", "off")
            self.assertEqual(status, 2, err)
            refusal = [line for line in err.splitlines() if "cannot write a build tree there" in line]
            self.assertEqual(len(refusal), 1, err)
            self.assertIn("give --build-root a directory that can be written", refusal[0])
            self.assertNotIn("Traceback", err)
            self.assertEqual(cmake_calls(os.path.join(tmp, "bin")), [])
            self.assertEqual(out, "")


def config_script(cached, fresh):
    """fake_cmake's body: the configuration record a configure writes, its test4 features those of a
    cached tree, or those of a clean one (--fresh)."""
    record = '{"name": "gcc", "bin_dir": "%s/bin", "stdlib": "libstdc++", "system": "Linux", "test4_features": %s}'
    return (f'case " $* " in *" --fresh "*) f=\'{json.dumps(fresh)}\';; *) f=\'{json.dumps(cached)}\';; esac\n'
            f'printf \'{record}\\n\' "$dir" "$f" > "$dir/{cmake.CONFIG_FILE}"')


class ProbeAgainstInstalledPackage(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.target = os.path.join(self.tmp.name, "gcc")
        self.preset = presets.Preset("gcc", {}, None, None)

    def tearDown(self):
        self.tmp.cleanup()

    # (cached features, after a clean configure, packages installed, configure calls, features returned)
    CASES = [
        (SPOILED, HEALTHY, {"libfmt-dev", "libabsl-dev"}, [[], ["--fresh"]], HEALTHY),
        (SPOILED, SPOILED, {"libfmt-dev", "libabsl-dev"}, [[], ["--fresh"]], SPOILED),  # then named
        (SPOILED, HEALTHY, set(), [[]], SPOILED),  # not installed: the hint says what to install
        (HEALTHY, HEALTHY, {"libfmt-dev", "libabsl-dev"}, [[]], HEALTHY),
    ]

    def test_a_tree_cached_against_its_packages_is_configured_again_clean(self):
        for cached, fresh, installed, calls, features in self.CASES:
            with self.subTest(cached=cached, fresh=fresh, installed=installed):
                if os.path.exists(os.path.join(self.tmp.name, "calls")):
                    os.remove(os.path.join(self.tmp.name, "calls"))
                err = io.StringIO()
                with fake_cmake(self.tmp.name, config_script(cached, fresh)), contextlib.redirect_stderr(err):
                    found = cmake.configure(self.preset, self.target, is_installed=installed.__contains__)
                self.assertEqual(cmake_calls(self.tmp.name),
                                 [["--preset", "gcc", "-B", self.target, *more] for more in calls])
                self.assertEqual(found.config["test4_features"], features)
                again = "gcc: test4's fmt and absl probes found nothing although libfmt-dev and libabsl-dev are " \
                        "installed: configuring again from a clean cache"
                self.assertEqual(again in err.getvalue(), len(calls) == 2, err.getvalue())

    def test_a_try_tree_is_configured_again_without_the_seed(self):
        """The seed carries the preset tree's probe findings, which may be the wrong ones."""
        preset = presets.Preset("gcc", {}, os.path.join(self.tmp.name, "preset-tree"), None)
        os.makedirs(preset.binary_dir)
        seed = os.path.join(preset.binary_dir, try_tree.SEED_FILE)
        with open(seed, "w", encoding="utf-8"):
            pass
        root = os.path.join(self.tmp.name, "root")
        target = try_tree.tree("gcc", root)
        with mock.patch.object(presets, "installed", lambda package: True), \
                fake_cmake(self.tmp.name, config_script(SPOILED, HEALTHY)), contextlib.redirect_stderr(io.StringIO()):
            found = try_tree.configure(preset, ["/t/mine.cpp"], root)
        first, second = cmake_calls(self.tmp.name)
        self.assertIn("-C", first)
        self.assertNotIn("-C", second)
        self.assertEqual(second[:4] + second[-1:], ["--preset", "gcc", "-B", target, "--fresh"])
        self.assertEqual(found.config["test4_features"], HEALTHY)


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class ProbeNamedInTheResults(unittest.TestCase):
    def test_a_probe_against_its_installed_package_is_named_in_the_run_and_the_report(self):
        with tempfile.TemporaryDirectory() as tmp:
            # Its test4 prints the rows of those features alone, as such a build does.
            report = support.path("gcc-test4.out")
            fake = support.FakeBuild(tmp, f'LC_ALL=C sed -e "s/10000/$n/" -e "/fmt::/d" -e "/absl::/d" "{report}"; '
                                          "exit 0",
                                     config={"test4_features": SPOILED, "system": "Linux",
                                             "test4_absent": {"fmt": "does not compile or link"}})
            with mock.patch.object(presets, "installed", lambda package: package == "libfmt-dev"):
                status, _, log = fakes.main(*fake.args("--count", "100", "--repetitions", "1", "--programs", "test4"))
            self.assertEqual(status, 0, log)
            named = ("gcc: test4 without the fmt rows although libfmt-dev is installed: its probe failed (does not "
                     "compile or link); its configure log tells why")
            self.assertIn(f"strbench: {named}\n", log)
            self.assertIn("strbench: gcc: test4 without the absl rows (apt-get install libabsl-dev)\n", log)
            self.assertNotIn("apt-get install libfmt-dev", log)
            self.assertIn(named, fake.load()["context"]["warnings"])
            recorded = results.Results.load(fake.results)
            report = support.unfolded(report_markdown.render(support.analysed(table.Run(fake.results, recorded))))
            self.assertIn(f"**warning**: {named}", report)


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class EveryConfigurationAccountedFor(unittest.TestCase):
    """gcc measured; mingw skipped, wine missing; a user preset that fails to configure."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.fake = support.FakeBuild(os.path.join(self.tmp.name, "trees"))
        self.bin = os.path.join(self.tmp.name, "bin")
        os.makedirs(self.bin)
        available = {"gcc": presets.Preset("gcc", {"CMAKE_CXX_COMPILER": "sh"}, None, None),
                     "mingw": presets.Preset("mingw", {"CMAKE_SYSTEM_NAME": "Windows", "CMAKE_CXX_COMPILER": "sh"},
                                             None, None),
                     "mine": presets.Preset("mine", {"CMAKE_CXX_COMPILER": "sh"}, None, None)}
        real_which = presets.which
        failing = ('case " $* " in *" --preset mine "*) echo "CMake Error: Could not create named generator Bogus";'
                   ' exit 1;; esac')
        patches = [mock.patch.object(presets, "load", lambda *a, **k: available),
                   mock.patch.object(presets, "which", lambda p: None if p == "wine" else real_which(p)),
                   fake_cmake(self.bin, failing)]
        with contextlib.ExitStack() as stack:
            for patch in patches:
                stack.enter_context(patch)
            self.ran = fakes.run_on(fakes.Machine(), self.fake, presets=["gcc,mingw,mine"], no_build=False, count=100,
                                    repetitions=1, programs="test2")
        self.log_path = os.path.join(self.fake.root, "mine", cmake.LOG_FILE)

    def tearDown(self):
        self.tmp.cleanup()

    def expected(self):
        return [{"name": "mingw", "outcome": "skipped", "reason": "wine not found (apt-get install wine wine32:i386)",
                 "packages": ["wine", "wine32:i386"]},
                {"name": "mine", "outcome": "failed",
                 "reason": f"configure failed (log {self.log_path}): CMake Error: Could not create named generator "
                           "Bogus", "packages": []}]

    def test_the_results_file_says_what_became_of_each(self):
        self.assertIsNone(self.ran.error, self.ran.log)
        self.assertEqual(self.ran.finished.status, 1)  # a configuration failed
        data = self.fake.load()
        self.assertEqual([c["name"] for c in data["configurations"]], ["gcc"])
        self.assertEqual(data["not_measured"], self.expected())

    def test_the_report_says_it(self):
        run = table.Run(self.fake.results, results.Results.load(self.fake.results))
        text = support.unfolded(report_markdown.render(support.analysed(run)))
        for entry in self.expected():
            self.assertIn(f"**{entry['name']}**: not measured, {entry['outcome']}: {entry['reason']}", text)
        self.assertEqual(report_json.document(support.analysed(run))["runs"][0]["not_measured"], self.expected())


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class KernelWithoutThirtyTwoBitPrograms(unittest.TestCase):
    """A kernel that refuses 32-bit programs (made so by a probe program it cannot start): the 32-bit
    Windows build is left out before anything is built for it, or refused where it alone is named."""

    REASON = ("this kernel runs no 32-bit programs (IA32 emulation is off), so wine cannot start 32-bit Windows "
              "programs; mingw64 measures the Windows build instead")

    def run_with(self, names):
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(os.path.join(tmp, "trees"))
            refused = os.path.join(tmp, "i386-program")
            with open(refused, "wb") as f:
                f.write(b"\x7fELF\x01\x01\x01")
            os.chmod(refused, 0o755)
            windows = {"CMAKE_SYSTEM_NAME": "Windows", "CMAKE_CXX_COMPILER": "sh"}
            available = {"gcc": presets.Preset("gcc", {"CMAKE_CXX_COMPILER": "sh"}, None, None),
                         "mingw": presets.Preset("mingw", {**windows, "CMAKE_SYSTEM_PROCESSOR": "i686"}, None, None),
                         "mingw64": presets.Preset("mingw64", {**windows, "CMAKE_SYSTEM_PROCESSOR": "x86_64"}, None,
                                                   None)}
            os.makedirs(os.path.join(tmp, "bin"))
            with mock.patch.object(presets, "load", lambda *a, **k: available), \
                    mock.patch.object(presets, "_wine_problem", lambda preset: None), \
                    mock.patch.dict(os.environ, STRBENCH_IA32_PROBE=refused), \
                    fake_cmake(os.path.join(tmp, "bin")):
                ran = fakes.run_on(fakes.Machine(), fake, presets=names, no_build=False, count=100, repetitions=1,
                                   programs="test2")
                calls = cmake_calls(os.path.join(tmp, "bin"))
                data = fake.load() if ran.error is None else None
        return ran, calls, data

    def test_left_out_beside_what_can_run(self):
        ran, calls, data = self.run_with(["gcc,mingw"])
        self.assertIsNone(ran.error, ran.log)
        self.assertEqual(ran.finished.status, 0, ran.log)
        self.assertIn(f"skipping mingw: {self.REASON}", ran.log)
        self.assertFalse([c for c in calls if "mingw" in c], calls)
        self.assertEqual(data["not_measured"], [{"name": "mingw", "outcome": "skipped", "reason": self.REASON,
                                                 "packages": []}])

    def test_refused_where_nothing_named_can_run(self):
        ran, calls, _ = self.run_with(["mingw"])
        self.assertIsInstance(ran.error, UsageError)
        self.assertEqual(str(ran.error), f"mingw: {self.REASON}")
        self.assertEqual(calls, [])


class NotMeasuredInTheFile(unittest.TestCase):
    def test_an_older_file_loads_with_none(self):
        recorded = results.Results.load(support.path("results-hostA.json"))
        self.assertEqual(recorded.not_measured, ())
        self.assertNotIn("not_measured", recorded.data())

    def test_bad_entries_are_refused(self):
        good = results.not_measured_entry("mingw", "skipped", "wine not found", ["wine"])
        for bad in ({**good, "outcome": "lost"}, {**good, "reason": None}, {**good, "packages": "wine"},
                    {"outcome": "failed", "reason": "x"}, "mingw"):
            with self.subTest(bad=bad):
                data = support.load("results-hostA.json")
                data["not_measured"] = [bad]
                with self.assertRaisesRegex(results.ResultsError, "bad 'not_measured'"):
                    results.Results(data)


if __name__ == "__main__":
    unittest.main()
