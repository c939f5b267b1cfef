"""Results files: recording, loading, and merging several into one table."""
import json
import os
import statistics
import tempfile
import unittest

import support
from strbench import build, counts, parse, results, table
from test_parse import TEST1_15


def raw(run, configuration, program, technique, input_set):
    for m in run.results["measurements"]:
        if (m["configuration"], m["program"], m["technique"], m["input_set"]) == (configuration, program,
                                                                                  technique, input_set):
            return [v for v in m["values_ns"] if v is not None]
    raise KeyError(technique)


class Merge(unittest.TestCase):
    def setUp(self):
        self.a = support.run_of("results-hostA.json")
        self.b = support.run_of("results-hostB.json")
        self.table = table.build([self.a, self.b])

    def test_columns_name_machine_and_configuration(self):
        self.assertEqual([c.label for c in self.table.columns],
                         ["hostA gcc", "hostA clang", "hostB gcc", "hostB mingw"])
        self.assertEqual([c.run for c in self.table.columns], [1, 1, 2, 2])

    def test_rows_keep_every_programs_order(self):
        keys = [(r.program, r.technique, r.input_set) for r in self.table.rows]
        self.assertEqual(keys[:30], [("test1", t, s) for t in TEST1_15 for s in (0, 1)])
        self.assertEqual([k[0] for k in keys[30:]], ["test2"] * 3 + ["test3"] * 3)
        self.assertEqual({k[2] for k in keys[30:]}, {0})

    def test_cells(self):
        rows = {(r.program, r.technique, r.input_set): r for r in self.table.rows}
        wtl = rows["test1", "WTL::CString (+)", 0].cells
        self.assertEqual([c.values is None for c in wtl], [True, False, True, True])
        # hostB's mingw test3 cell is "---" in every repetition, its gcc sprintf long line in one.
        dashes = rows["test3", "CharAryStream", 0].cells[3]
        self.assertEqual((dashes.summary.n, dashes.headline, dashes.relative, dashes.ratio),
                         (0, None, None, None))
        partial = rows["test1", "sprintf", 1].cells[2].summary
        self.assertEqual((partial.n, partial.missing), (2, 1))

    def test_headline_relative_and_ratio(self):
        def values(run, configuration, technique):
            return next(m["values_ns"] for m in run.results["measurements"]
                        if (m["configuration"], m["program"], m["technique"], m["input_set"])
                        == (configuration, "test1", technique, 1))

        def paired_median(a, b):
            return statistics.median(x / y for x, y in zip(a, b) if x is not None and y is not None)

        for stat, pick in (("min", min), ("median", lambda v: sorted(v)[len(v) // 2])):
            t = table.build([self.a, self.b], stat)
            row = next(r for r in t.rows
                       if (r.program, r.technique, r.input_set) == ("test1", "strcpy+strcat", 1))
            with self.subTest(stat):
                value = pick(raw(self.b, "mingw", "test1", "strcpy+strcat", 1))
                cell = row.cells[3]
                self.assertEqual(cell.headline, value)
                # Against the baseline: round by round in the same configuration, whatever the stat.
                self.assertAlmostEqual(cell.relative, paired_median(values(self.b, "mingw", "strcpy+strcat"),
                                                                    values(self.b, "mingw", "sprintf")))
                # Against the first column: paired within a run, the plain ratio across runs.
                clang = row.cells[1]
                self.assertAlmostEqual(clang.ratio, paired_median(values(self.a, "clang", "strcpy+strcat"),
                                                                  values(self.a, "gcc", "strcpy+strcat")))
                self.assertIsNotNone(clang.ratio_comparison)
                first = pick(raw(self.a, "gcc", "test1", "strcpy+strcat", 1))
                self.assertAlmostEqual(cell.ratio, value / first)
                self.assertIsNone(cell.ratio_comparison)
                self.assertEqual(row.cells[0].ratio, 1.0)

    def test_baseline(self):
        t = table.build([self.a], baseline="CharAryStream")
        relative = {(r.program, r.technique): r.cells[0].relative for r in t.rows if r.input_set == 0}
        self.assertEqual(relative["test2", "CharAryStream"], 1.0)
        self.assertIsNone(relative["test1", "sprintf"])  # test1 has no such row
        self.assertRaises(ValueError, table.build, [self.a], baseline="printf")
        self.assertRaises(ValueError, table.build, [self.a], stat="mean")

    def test_the_same_configuration_twice(self):
        t = table.build([self.a, self.a])
        self.assertEqual([c.label for c in t.columns], ["gcc #1", "clang #1", "gcc #2", "clang #2"])
        self.assertEqual([c.run for c in t.columns], [1, 1, 2, 2])

    def test_merge_orders(self):
        for sequences, merged in (([["a", "b", "e"], ["a", "b", "c", "d", "e"], ["x", "y", "a"]],
                                   ["x", "y", "a", "b", "c", "d", "e"]),
                                  ([["b", "c"], ["a", "c"]], ["b", "a", "c"]),
                                  ([["a"], ["y", "x"]], ["a", "y", "x"])):
            with self.subTest(sequences):
                self.assertEqual(table.merge_orders(sequences), merged)


class Recording(unittest.TestCase):
    def configuration(self, name):
        return build.Configuration(name, "build/" + name,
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
            self.assertEqual(results.load(path), data)
            under_a_file = os.path.join(path, "r.json")
            self.assertRaisesRegex(results.ResultsError, "not a directory", results.check_writable, under_a_file)
            self.assertRaisesRegex(results.ResultsError, "cannot write", results.save, data, under_a_file)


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
        self.assertEqual([c.counts_note() for c in t.columns], [None, None, None])
        # A results file of the first format version has none.
        self.assertEqual(table.build([support.run_of("results-hostA.json")]).columns[0].counts_note(),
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
                        results.load(path)
            self.assertRaises(results.ResultsError, results.load, os.path.join(tmp, "absent.json"))


if __name__ == "__main__":
    unittest.main()
