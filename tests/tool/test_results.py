"""Results files: recording, counts joining the measurements, loading, and saving atomically."""
import errno
import json
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import support
from strbench.build import cmake
from strbench.measure import counts, interrupt
from strbench.data import parse, results
from strbench.analysis import table


class Recording(unittest.TestCase):
    def configuration(self, name):
        return cmake.BuildTree(name, "build/" + name,
                                   {"name": name, "bin_dir": "build/bin", "emulator": []})

    def test_reports_become_measurements_in_ns(self):
        data = results.new({"host": "h", "date": "2024-01-02T03:04:05+00:00"}, [self.configuration("gcc")],
                           {"test1": 10000}, 2)
        recorder = results.Recorder(data)
        recorder.add("gcc", "test1", 1, parse.parse_report(support.data("missing-test1.out")))
        recorder.add("gcc", "test1", 0, parse.parse_report(support.data("gcc-test1.out")))
        recorder.add("gcc", "test1", 0, parse.parse_report(support.data("clang-test1.out")))  # other rows
        self.assertEqual(len(data["measurements"]), 24)
        first = data["measurements"][0]
        self.assertEqual((first["technique"], first["input_set"], first["values_ns"]),
                         ("sprintf", 0, [110.0, 110.0]))
        memcpy = data["measurements"][2]
        self.assertEqual((memcpy["technique"], memcpy["values_ns"]), ("pointer+memcpy+strlen", [21.0, None]))
        entry = data["configurations"][0]["programs"]["test1"]
        self.assertEqual(len(entry["failures"]), 1)
        self.assertTrue(entry["heading"].startswith("*** "))
        with tempfile.TemporaryDirectory() as tmp:
            path = results.default_path(tmp, data["context"])
            self.assertEqual(os.path.basename(path), "strbench-h-20240102-030405.json")
            results.save(data, path)
            self.assertEqual(results.Results.load(path).data(), data)
            under_a_file = os.path.join(path, "r.json")
            self.assertRaisesRegex(results.ResultsError, "not a directory", results.check_writable, under_a_file)
            self.assertRaisesRegex(results.ResultsError, "cannot write", results.save, data, under_a_file)

    def test_a_length_sweep_keeps_its_lengths(self):
        data = results.new({}, [self.configuration("gcc")], {"test1": 10000, "test5": 10000}, 1)
        recorder = results.Recorder(data)
        recorder.add("gcc", "test5", 0, parse.parse_report(support.data("gcc-test5.out")))
        recorder.add("gcc", "test1", 0, parse.parse_report(support.data("gcc-test1.out")))
        programs = data["configurations"][0]["programs"]
        self.assertEqual(programs["test5"]["lengths"], [8, 32, 128, 512, 1000])
        self.assertNotIn("lengths", programs["test1"])
        self.assertEqual(results.validate(json.loads(json.dumps(data)), "swept"), data)


class Counts(unittest.TestCase):
    def test_counts_join_the_measurements(self):
        data = json.loads(support.data("results-hostA.json"))
        timed = len(data["measurements"])
        one = counts.PerLine(170.0, 220.0, 0.0)
        results.add_counts(data, {("gcc", "test1", "sprintf", 0): counts.PerLine(1298.0, 1770.0, 0.0),
                                  ("gcc", "test4", "sprintf", 0): one})
        m = data["measurements"][0]
        self.assertEqual((m["technique"], m["instructions"], m["estimated_cycles"], m["allocations"]),
                         ("sprintf", 1298.0, 1770.0, 0.0))
        # A counted cell that was never timed gets a measurement without values.
        self.assertEqual(len(data["measurements"]), timed + 1)
        self.assertEqual(data["measurements"][-1]["values_ns"], [None] * data["repetitions"])
        results.validate(data, "counted")

    def test_a_twin_has_its_originals_counts(self):
        t = table.build([support.run_of("results-twin.json")])
        labels = [c.label for c in t.columns]
        self.assertEqual(labels, ["gcc", "clang", "gcc twin"])
        for row in t.rows:
            self.assertEqual(row.cells[2].counts, row.cells[0].counts)
        self.assertEqual([c.counts_note for c in t.columns], [None, None, None])
        # A results file of the first format version has none.
        self.assertEqual(table.build([support.run_of("results-hostA.json")]).columns[0].counts_note,
                         "not recorded")


class Loading(unittest.TestCase):
    def test_bad_files(self):
        good = json.loads(support.data("results-hostA.json"))

        def measured(values):
            return json.dumps(dict(good, measurements=[dict(good["measurements"][0], values_ns=values)]))

        def configured(configuration):
            return json.dumps(dict(good, configurations=[configuration] + good["configurations"]))

        newer = dict(good, format_version=99)
        stray = dict(good, measurements=[dict(good["measurements"][0], configuration="icc")])
        twice = dict(good, measurements=good["measurements"][:1] * 2)
        cases = [("not JSON", "{", "not JSON"),
                 ("another file", '{"format": "x"}', "not a strbench results file"),
                 ("newer", json.dumps(newer), "newer"),
                 ("stray", json.dumps(stray), "unknown configuration"),
                 ("untyped", measured("1,2"), "values_ns"),
                 ("a string value", measured(["1", 2]), r"bad value '1' in 'values_ns'"),
                 ("NaN", measured([float("nan"), 2]), r"bad value nan"),
                 ("a list in the list", measured([[1]]), r"bad value \[1\]"),
                 ("negative", measured([-1.0, 2]), r"bad value -1\.0"),
                 ("true", measured([True, 2]), r"bad value True"),
                 ("a measurement twice", json.dumps(twice), "twice"),
                 ("no count", json.dumps(dict(good, count=3)), "count"),
                 ("repetitions true", json.dumps(dict(good, repetitions=True)), "repetitions"),
                 ("a string configuration", configured("gcc"), "configuration without a 'name'"),
                 ("programs a list", configured({"name": "icc", "programs": []}), "'icc'.*'programs'"),
                 ("a configuration twice", configured(good["configurations"][0]), "'gcc' twice"),
                 ("warnings a string", json.dumps(dict(good, context=dict(good["context"], warnings="abc"))),
                  "warnings"),
                 ("caches an object", json.dumps(dict(good, context=dict(good["context"], caches={}))),
                  "'context.caches'"),
                 ("a cache without a size", json.dumps(dict(good, context=dict(good["context"], caches=[
                     {"type": "Data", "level": 1, "num_sharing": 1}]))), "'context.caches'"),
                 ("the clock a string", json.dumps(dict(good, context=dict(good["context"], cpu_mhz="2.6 GHz"))),
                  "'context.cpu_mhz' '2.6 GHz'"),
                 ("partial a string", json.dumps(dict(good, partial="yes")), "'partial'"),
                 ("more rounds done than planned", json.dumps(dict(good, rounds_done=4)), "'rounds_done' 4"),
                 ("more values than repetitions", measured([1, 2, 3, 4]), "more values than repetitions"),
                 ("a twin of nothing", configured({"name": "icc", "programs": {}, "twin_of": "xlc"}),
                  "'icc': 'twin_of'"),
                 ("a twin of itself", configured({"name": "icc", "programs": {}, "twin_of": "icc"}), "twin_of"),
                 ("counts lines", json.dumps(dict(good, counts={"configurations": {}, "lines": [550, 50]})),
                  "counts.lines"),
                 ("counts status", json.dumps(dict(good, counts={"configurations": {"gcc": {"status": "ok"}},
                                                                 "lines": [50, 550]})), "status one of"),
                 ("negative instructions",
                  json.dumps(dict(good, measurements=[dict(good["measurements"][0], instructions=-3)])),
                  "bad 'instructions' -3"),
                 ("lengths a string", configured({"name": "icc", "programs": {"test5": {"lengths": "8,32"}}}),
                  "'test5'.*'lengths'"),
                 ("a negative length", configured({"name": "icc", "programs": {"test5": {"lengths": [8, -1]}}}),
                  "'test5'.*'lengths'"),
                 ("a failure without message",
                  configured({"name": "icc", "programs": {"test1": {"failures": [{"repetition": 0}]}}}),
                  "'test1'.*failures")]
        with tempfile.TemporaryDirectory() as tmp:
            for why, text, message in cases:
                with self.subTest(why):
                    path = os.path.join(tmp, why + ".json")
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(text)
                    with self.assertRaisesRegex(results.ResultsError, message):
                        results.Results.load(path)
            self.assertRaises(results.ResultsError, results.Results.load, os.path.join(tmp, "absent.json"))


class Object(unittest.TestCase):
    """Results owns the format: older versions upgraded on load, what a run built validated before it is
    saved, and the context it was given copied."""

    def test_older_versions_load_upgraded(self):
        for name, version in (("results-hostA.json", 1), ("results-twin.json", 2)):
            with self.subTest(name):
                loaded = results.Results.load(support.path(name))
                self.assertEqual((loaded.source_version, loaded["format_version"]), (version, results.FORMAT_VERSION))
                self.assertEqual((loaded.order, loaded.orders), (None, None))  # not recorded then
                self.assertEqual(loaded.counts_recorded, version >= 2)
                self.assertEqual(loaded.rounds_done, loaded.repetitions)
                self.assertEqual((loaded.machine.cpu_mhz, loaded.machine.caches), (None, ()))  # recorded since
                with tempfile.TemporaryDirectory() as tmp:
                    loaded.save(os.path.join(tmp, "r.json"))
                    self.assertEqual(results.Results.load(os.path.join(tmp, "r.json")), loaded)

    def test_a_run_builds_valid_results_or_fails_as_a_fault(self):
        gcc = cmake.BuildTree("gcc", "build/gcc", {"name": "gcc", "bin_dir": "b", "emulator": []})
        twin = cmake.BuildTree("gcc twin", "build/gcc", gcc.config)
        cache = {"type": "Unified", "level": 2, "size": 1024 ** 2, "num_sharing": 2}
        context = {"host": "h", "warnings": [], "cpu_mhz": 3100, "caches": [cache]}
        built = results.Results.start(context, [gcc, twin], 2, twin)
        context["host"] = "changed"
        self.assertEqual(built.context["host"], "h")
        self.assertEqual((built.machine.cpu_mhz, built.machine.caches), (3100, (cache,)))
        self.assertEqual((built.twin, built.configurations[1].twin_of, built.order), ("gcc twin", "gcc", "williams"))
        recorder = built.recorder()
        recorder.round_order(0, ["gcc twin", "gcc"])
        recorder.add("gcc", "test1", 0, parse.parse_report(support.data("gcc-test1.out")))
        built.record_plan({"test1": 10000}, 75.0, 0.5, 70.0)
        built.finish(["a warning"], [], 80.0)
        self.assertEqual((built.warnings, built.count, built.predicted_seconds),
                         (["a warning"], {"test1": 10000}, 70.0))
        built.check_built()
        # Readers get records of what was filled in.
        recorder.fail("gcc", "test2", None, "exit status 1")
        built.record_rounds_done(1)
        (m, *_) = built.measurements
        self.assertEqual((m.configuration, m.program, m.technique, m.input_set, m.values_ns, m.counts, m.timed),
                         ("gcc", "test1", "sprintf", 0, (110.0, None), {}, True))
        self.assertEqual(built.failures(), (results.Failure("gcc", "test2", None, "exit status 1"),))
        self.assertEqual((built.rounds_done, built.configurations[0].programs["test1"].techniques[0]), (1, "sprintf"))
        recorder.round_order(1, ["gcc", "icc"])  # a name that is no configuration
        with self.assertRaisesRegex(RuntimeError, "not valid: .*'orders'"):
            built.check_built()
        with tempfile.TemporaryDirectory() as tmp:
            self.assertRaises(results.ResultsError, built.save, os.path.join(tmp, "r.json"))
            self.assertEqual(os.listdir(tmp), [])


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
                  "from strbench.data import results\n"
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
        self.assertEqual(results.Results.load(self.path).data(), results.upgrade(self.data))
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
