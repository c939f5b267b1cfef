"""The Google Benchmark JSON, read back by a reader written from Google Benchmark's documented schema
(version 1): fields and types, stable names, a row per repetition and the aggregates named as Google
Benchmark names them, no NaN or Infinity, each row's times in its own unit; and through Google Benchmark's
own compare.py where it is installed."""
import collections
import contextlib
import io
import itertools
import json
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import unittest

import support
from strbench import cli
from strbench.data import results
from strbench.report import gbench as report_gbench
from strbench.stats import summary

NAN = float("nan")


def make_record(program, technique, input_set, label, count, values, headline, stat, **figures):
    """A Record with the summary the analysis makes of its values (it never holds a value that is not finite)."""
    kept = [v if report_gbench.finite(v) else None for v in values]
    return report_gbench.Record(program, technique, input_set, label, count, values, headline, stat,
                                summary.summarise(kept), **figures)


CONTEXT = report_gbench.context("2024-05-01T10:00:00+00:00", "hostA", "strbench", 4, 2596,
                                [{"type": "Data", "level": 1, "size": 49152, "num_sharing": 1}], [0.5, NAN, 1.0])
RECORDS = [
    make_record("test1", "sprintf", 0, "gcc", 10000, [95.0, 97.5, 180.0], 95.0, "min",
                         instructions=1298.0, estimated_cycles=1310.5, allocations=0.0),
    make_record("test1", "std::string (+)", 1, "gcc@main", 10000, [120.0, None, NAN], 120.0, "min",
                         relative=1.26, relative_low=1.2, relative_high=1.31, instructions=1066.0,
                         estimated_cycles=None, allocations=float("inf")),
    # A ratio without an interval (too few rounds), and one whose bounds are not finite.
    make_record("test1", "to_chars", 0, "gcc", 10000, [30.0, 31.0], 30.0, "min", relative=0.31),
    make_record("test1", "to_chars", 1, "gcc", 10000, [30.0, 31.0], 30.0, "min", relative=0.32,
                         relative_low=NAN, relative_high=0.4),
    make_record("test2", "sprintf", 0, "mingw", 1000, [None], None, "min"),
]
TIME_UNITS = {"ns", "us", "ms", "s"}
NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def no_constants(name):
    raise ValueError(f"{name} in the JSON")


def read_gbench(text):
    """Checks a document against Google Benchmark's JSON output format; returns its benchmarks."""
    doc = json.loads(text, parse_constant=no_constants)
    assert set(doc) == {"context", "benchmarks"}, doc.keys()
    ctx = doc["context"]
    types = {"date": str, "host_name": str, "executable": str, "num_cpus": int, "mhz_per_cpu": int,
             "caches": list, "load_avg": list, "json_schema_version": int}
    for key, kind in types.items():
        assert isinstance(ctx[key], kind), (key, ctx[key])
    assert ctx["json_schema_version"] == 1, ctx
    # Left out where not known, as Google Benchmark leaves them out.
    assert isinstance(ctx.get("cpu_scaling_enabled", False), bool), ctx
    assert ctx.get("library_build_type", "release") in ("release", "debug"), ctx
    for cache in ctx["caches"]:
        assert isinstance(cache["type"], str) and all(isinstance(cache[k], int)
                                                      for k in ("level", "size", "num_sharing")), cache
    assert all(isinstance(v, float) for v in ctx["load_avg"])
    instances = {}
    for b in doc["benchmarks"]:
        for key, kind in (("name", str), ("run_name", str), ("run_type", str), ("repetitions", int),
                          ("threads", int), ("iterations", int), ("real_time", float), ("cpu_time", float),
                          ("time_unit", str), ("family_index", int), ("per_family_instance_index", int)):
            assert isinstance(b[key], kind) and not isinstance(b[key], bool), (key, b)
        assert b["run_type"] in ("iteration", "aggregate") and b["time_unit"] in TIME_UNITS, b
        # One instance of a family per run name.
        assert instances.setdefault((b["family_index"], b["per_family_instance_index"]), b["run_name"]) \
            == b["run_name"], b
        if b["run_type"] == "iteration":
            assert b["name"] == b["run_name"] and 0 <= b["repetition_index"] < b["repetitions"], b
        else:
            assert isinstance(b["aggregate_name"], str) and "repetition_index" not in b, b
            assert b["name"] == f"{b['run_name']}_{b['aggregate_name']}", b
            assert b["aggregate_unit"] == ("percentage" if b["aggregate_name"] == "cv" else "time"), b
            assert 1 <= b["iterations"] <= b["repetitions"], b
        for key, value in b.items():
            if isinstance(value, float):
                assert math.isfinite(value), (key, b)
    assert len({(b["family_index"], b["per_family_instance_index"]) for b in doc["benchmarks"]}) \
        == len({b["run_name"] for b in doc["benchmarks"]})
    return doc["benchmarks"]


def aggregates(rows):
    """{run name: {aggregate name: (real_time, iterations)}}."""
    found = {}
    for r in rows:
        if r["run_type"] == "aggregate":
            found.setdefault(r["run_name"], {})[r["aggregate_name"]] = (r["real_time"], r["iterations"])
    return found


def expected_aggregate(name, values):
    return {"mean": statistics.fmean, "median": statistics.median, "stddev": statistics.stdev,
            "cv": lambda xs: statistics.stdev(xs) / statistics.fmean(xs), "min": min}[name](values)


class Gbench(unittest.TestCase):
    def test_a_row_per_repetition_then_the_aggregates(self):
        """As Google Benchmark writes a run with repetitions: iterations the lines of a repetition's batch
        in its rows, the number of repetitions in the aggregates', which carry the statistic's suffix."""
        rows = read_gbench(report_gbench.render(CONTEXT, RECORDS[:1]))
        self.assertEqual([(r["name"], r["run_type"], r.get("repetition_index"), r["iterations"], r["real_time"])
                          for r in rows],
                         [("test1/sprintf/0/gcc", "iteration", 0, 10000, 95.0),
                          ("test1/sprintf/0/gcc", "iteration", 1, 10000, 97.5),
                          ("test1/sprintf/0/gcc", "iteration", 2, 10000, 180.0),
                          ("test1/sprintf/0/gcc_mean", "aggregate", None, 3, statistics.fmean([95.0, 97.5, 180.0])),
                          ("test1/sprintf/0/gcc_median", "aggregate", None, 3, 97.5),
                          ("test1/sprintf/0/gcc_stddev", "aggregate", None, 3, statistics.stdev([95.0, 97.5, 180.0])),
                          ("test1/sprintf/0/gcc_cv", "aggregate", None, 3,
                           statistics.stdev([95.0, 97.5, 180.0]) / statistics.fmean([95.0, 97.5, 180.0])),
                          ("test1/sprintf/0/gcc_min", "aggregate", None, 3, 95.0)])
        self.assertTrue(all((r["run_name"], r["repetitions"], r["threads"]) == ("test1/sprintf/0/gcc", 3, 1)
                            for r in rows))
        # The counts are exact, the same in every repetition: none on the scatter's aggregates.
        for r in rows:
            with_counts = r.get("aggregate_name") not in ("stddev", "cv")
            self.assertEqual({k: r[k] for k in report_gbench.COUNTERS if k in r},
                             {"instructions": 1298.0, "estimated_cycles": 1310.5, "allocations": 0.0}
                             if with_counts else {}, r["name"])

    def test_missing_values_and_figures(self):
        """Failed repetitions have no row but keep their index; the scatter needs two values; a record
        without per-round values has its headline aggregate alone; missing or infinite figures are left
        out, not written as NaN or Infinity."""
        no_values = make_record("test1", "sprintf", 1, "gcc", 10000, [], 90.0, "median")
        cases = [(RECORDS[1], [("test1/std::string (+)/1/gcc@main", 0)],
                  {"mean": (120.0, 1), "median": (120.0, 1), "min": (120.0, 1)}, 3),
                 (RECORDS[4], [], {}, 1),
                 (no_values, [], {"median": (90.0, 1)}, 1)]
        for record, repetitions, expected, count in cases:
            with self.subTest(record.name):
                rows = read_gbench(report_gbench.render(CONTEXT, [record]))
                self.assertEqual([(r["name"], r["repetition_index"]) for r in rows if r["run_type"] == "iteration"],
                                 repetitions)
                self.assertEqual(aggregates(rows).get(record.name, {}), expected)
                self.assertTrue(all(r["repetitions"] == count for r in rows))
                self.assertTrue(all("estimated_cycles" not in r and "allocations" not in r for r in rows
                                    if record is RECORDS[1]))

    def test_one_iteration_row_per_repetition(self):
        rows = read_gbench(report_gbench.render(CONTEXT, RECORDS[:2], values=True))
        self.assertEqual([(r["name"], r["repetition_index"], r["real_time"]) for r in rows],
                         [("test1/sprintf/0/gcc", 0, 95.0), ("test1/sprintf/0/gcc", 1, 97.5),
                          ("test1/sprintf/0/gcc", 2, 180.0), ("test1/std::string (+)/1/gcc@main", 0, 120.0)])
        self.assertTrue(all(r["run_type"] == "iteration" and r["run_name"] == r["name"] for r in rows))
        self.assertEqual({r["family_index"] for r in rows}, {0, 1})

    def test_families_are_techniques_and_the_twin_is_no_benchmark(self):
        twin = make_record("test1", "sprintf", 0, "gcc twin", 10000, [96.0, 97.0], 96.0, "min", twin=True)
        rows = read_gbench(report_gbench.render(CONTEXT, [RECORDS[0], twin, *RECORDS[2:4]]))
        self.assertEqual(sorted({(r["run_name"], r["family_index"], r["per_family_instance_index"]) for r in rows}),
                         [("test1/sprintf/0/gcc", 0, 0), ("test1/to_chars/0/gcc", 1, 0),
                          ("test1/to_chars/1/gcc", 1, 1)])

    def test_context(self):
        doc = json.loads(report_gbench.render(CONTEXT, []))
        self.assertEqual(doc["benchmarks"], [])
        self.assertEqual(doc["context"]["load_avg"], [0.5, 1.0])
        self.assertEqual(doc["context"]["caches"][0]["size"], 49152)
        self.assertEqual(doc["context"]["json_schema_version"], 1)

    def test_unknown_clock_and_caches_are_schema_valid(self):
        # A results file from before the clock and the caches were recorded.
        for mhz in (None, NAN):
            ctx = report_gbench.document(report_gbench.context("d", "h", "strbench", None, mhz), [])["context"]
            self.assertEqual((ctx["mhz_per_cpu"], ctx["caches"], ctx["num_cpus"]), (0, [], 0))
        read_gbench(report_gbench.render(report_gbench.context("d", "h", "strbench", 4, 2595.6), RECORDS))

    def test_build_type_and_scaling_from_the_results(self):
        """The builds' type as Google Benchmark names it, from NDEBUG in their flags whatever CMake calls the
        build type ("release" only with NDEBUG), and the clock's scaling from the recorded governors; left out
        where the builds differ or the results do not say."""
        cases = [(("-O2 -DNDEBUG", "-stdlib=libc++ -O2 -DNDEBUG=1"), "performance", "release", False),
                 (("-O3 -D NDEBUG", "/O2 /DNDEBUG"), "performance,powersave", "release", True),
                 # CMake's Release type without NDEBUG keeps the assertions: debug, as Google Benchmark says.
                 (("-O2",), "schedutil", "debug", True),
                 (("-O2 -DNDEBUG -UNDEBUG", "-DNDEBUGGING -O2"), None, "debug", None),
                 (("",), None, "debug", None),
                 (("-O2 -DNDEBUG", "-O2"), None, None, None),
                 ((None,), "", None, None)]
        for flags, governor, build_type, scaling in cases:
            with self.subTest(flags=flags, governor=governor):
                data = support.load("results-hostA.json")
                data["context"]["governor"] = governor
                for configuration, kind in zip(data["configurations"], itertools.cycle(flags)):
                    configuration.setdefault("config", {})["build_type"] = "Release"
                    configuration["config"]["cxx_flags"] = kind
                ctx = json.loads(export(data))["context"]
                self.assertEqual(ctx.get("library_build_type"), build_type)
                self.assertEqual(ctx.get("cpu_scaling_enabled"), scaling)
                self.assertEqual("library_build_type" in ctx, build_type is not None)
                self.assertEqual("cpu_scaling_enabled" in ctx, scaling is not None)

    def test_names_keep_the_runs_label(self):
        """A labelled run's names hold its label in a file of its own as among several; a lone file
        without one names the configuration alone, so that two such exports compare name by name."""
        labelled = support.load("results-hostA.json")
        labelled["label"] = "pr"
        cases = [([labelled], "test1/sprintf/0/pr gcc"), ([support.load("results-hostA.json")], "test1/sprintf/0/gcc"),
                 ([labelled, support.load("results-hostB.json")], "test1/sprintf/0/pr gcc"),
                 ([support.load("results-hostA.json"), support.load("results-hostB.json")],
                  "test1/sprintf/0/hostA gcc")]
        for files, name in cases:
            with self.subTest(name, files=len(files)):
                rows = read_gbench(export(*files))
                self.assertIn(name, {r["run_name"] for r in rows})
                self.assertIn(name + "_min", {r["name"] for r in rows})

    def test_cells_without_a_u_test_are_counted(self):
        """Cells with fewer than 2 per-round values are named on standard error: compare.py cannot test
        them. The twin's cells do not count."""
        data = support.load("results-twin.json")
        short = [m for m in data["measurements"] if m["program"] == "test2"]
        for m in short:
            m["values_ns"] = [m["values_ns"][0]] + [None] * (len(m["values_ns"]) - 1)
        cells = sum(1 for m in data["measurements"] if m["configuration"] != data["twin"])
        for files, expected in (([data], f"{sum(m['configuration'] != data['twin'] for m in short)} of {cells} "
                                         "cells have fewer than 2 per-round values"),
                                ([support.load("results-twin.json")], None)):
            with self.subTest(expected):
                err = io.StringIO()
                read_gbench(export(*files, err=err))
                notes = [line for line in err.getvalue().splitlines() if "gbench:" in line]
                self.assertEqual(len(notes), 1 if expected else 0, err.getvalue())
                if expected:
                    self.assertIn(expected, notes[0])
                    self.assertIn("compare.py has no U test", notes[0])


def export(*files, extra=(), err=None):
    """The gbench export, through the command line, of results files given as data; its text. err: a
    stream for standard error."""
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for index, data in enumerate(files):
            paths.append(os.path.join(tmp, f"results-{index}.json"))
            with open(paths[-1], "w", encoding="utf-8") as f:
                json.dump(data, f)
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err or io.StringIO()):
            assert cli.main(["report", *paths, "--format", "gbench", *extra]) == 0
    return out.getvalue()


class Units(unittest.TestCase):
    """Every row's times, read in the row's own time_unit, are the nanoseconds they stand for."""

    def assert_times(self, row, ns):
        for key in ("real_time", "cpu_time"):
            self.assertAlmostEqual(row[key] * NS_PER_UNIT[row["time_unit"]], ns, delta=1e-9 * ns, msg=(key, row))

    def assert_row(self, row, values):
        """An iteration row's time is its repetition's, an aggregate's its statistic of the present values."""
        if row["run_type"] == "iteration":
            self.assert_times(row, values[row["repetition_index"]])
            return
        present = [v for v in values if v is not None and math.isfinite(v)]
        expected = expected_aggregate(row["aggregate_name"], present)
        if row["aggregate_unit"] == "percentage":
            self.assertAlmostEqual(row["real_time"], expected, delta=1e-12, msg=row)
        else:
            self.assert_times(row, expected)
        self.assertEqual(row["iterations"], len(present))

    def test_records(self):
        known = {r.name: r for r in RECORDS}
        for values, iterations, aggregated in ((False, 8, 18), (True, 8, 0)):
            with self.subTest(values=values):
                rows = read_gbench(report_gbench.render(CONTEXT, RECORDS, values=values))
                self.assertEqual(collections.Counter(r["run_type"] for r in rows),
                                 collections.Counter(iteration=iterations, aggregate=aggregated) if aggregated
                                 else collections.Counter(iteration=iterations))
                for row in rows:
                    self.assert_row(row, known[row["run_name"]].values_ns)

    def test_a_results_file_through_the_command_line(self):
        """The recorded values of results-hostA.json (ns per line), against the export of each kind of row:
        the headline statistic (--stat) among the aggregates, none with --values."""
        path = support.path("results-hostA.json")
        measured = {f"{m.program}/{m.technique}/{m.input_set}/{m.configuration}": m.values_ns
                    for m in results.Results.load(path).measurements}
        given = {name: [v for v in values if v is not None] for name, values in measured.items()}
        cases = [([], "min", min), (["--stat", "median"], "median", statistics.median), (["--values"], None, None)]
        for extra, headline, of in cases:
            with self.subTest(extra=extra):
                out = io.StringIO()
                with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
                    self.assertEqual(cli.main(["report", path, "--format", "gbench", *extra]), 0)
                rows = read_gbench(out.getvalue())
                self.assertEqual(sum(r["run_type"] == "iteration" for r in rows), sum(map(len, given.values())))
                found = aggregates(rows)
                if of is None:
                    self.assertEqual(found, {})
                else:
                    self.assertEqual(set(found), {name for name, v in given.items() if v})
                    for name, stats in found.items():
                        self.assertEqual(stats[headline][0], of(given[name]))
                for row in rows:
                    self.assert_row(row, measured[row["run_name"]])


COMPARE = support.compare_tool()
U_TEST = re.compile(r"^(.*)_pvalue\s+([0-9.]+)\s+([0-9.]+)\s+U Test, Repetitions: (\d+) vs (\d+)")


def cell_name(m):
    """A results file's measurement named as a lone file's export names it."""
    return f"{m['program']}/{m['technique']}/{m['input_set']}/{m['configuration']}"


@unittest.skipIf(COMPARE is None, "no compare.py: install libbenchmark-tools and python3-scipy (setup.sh does), "
                                  "or name it in STRBENCH_COMPARE")
class CompareTool(unittest.TestCase):
    """Google Benchmark's own compare.py on two exports of one results file, one cell of the second made
    twice as slow: a U test for every cell, the changed one apart, no twin among them."""

    def test_u_test_rows_for_the_cells(self):
        before = support.load("results-twin.json")
        after = support.load("results-twin.json")
        changed = "test1/std::string (+)/0/gcc"
        for m in after["measurements"]:
            if cell_name(m) == changed:
                m["values_ns"] = [v * 2 if v is not None else None for v in m["values_ns"]]
        twin = before["twin"]
        cells = {cell_name(m): sum(v is not None for v in m["values_ns"])
                 for m in before["measurements"] if m["configuration"] != twin}
        self.assertTrue(twin and len(cells) > 50 and min(cells.values()) >= 9)
        with tempfile.TemporaryDirectory() as tmp:
            files = []
            for name, data in (("a.json", before), ("b.json", after)):
                files.append(os.path.join(tmp, name))
                with open(files[-1], "w", encoding="utf-8") as f:
                    f.write(export(data))
            done = subprocess.run([sys.executable, COMPARE, "benchmarks", *files], capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        lines = [re.sub(r"\x1b\[[0-9;]*m", "", line) for line in done.stdout.splitlines()]
        tests = {m[1].strip(): (float(m[2]), int(m[4]), int(m[5])) for m in map(U_TEST.match, lines) if m}
        self.assertEqual({name: (a, b) for name, (_, a, b) in tests.items()},
                         {name: (n, n) for name, n in cells.items()})
        self.assertLess(tests[changed][0], 0.01)
        self.assertEqual({p for name, (p, _, _) in tests.items() if name != changed}, {1.0})


if __name__ == "__main__":
    unittest.main()
