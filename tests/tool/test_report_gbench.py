"""The Google Benchmark JSON, read back by a reader written from Google Benchmark's documented schema
(version 1): fields and types, stable names, one row per cell or per repetition, no NaN or Infinity, each
row's times in its own unit."""
import contextlib
import io
import json
import math
import statistics
import unittest

import support
from strbench import cli
from strbench.data import results
from strbench.report import gbench as report_gbench

NAN = float("nan")
CONTEXT = report_gbench.context("2024-05-01T10:00:00+00:00", "hostA", "strbench", 4, 2596,
                                [{"type": "Data", "level": 1, "size": 49152, "num_sharing": 1}], [0.5, NAN, 1.0])
RECORDS = [
    report_gbench.Record("test1", "sprintf", 0, "gcc", 10000, [95.0, 97.5, 180.0], 95.0, "min",
                         instructions=1298.0, estimated_cycles=1310.5, allocations=0.0),
    report_gbench.Record("test1", "std::string (+)", 1, "gcc@main", 10000, [120.0, None, NAN], 120.0, "min",
                         relative=1.26, relative_low=1.2, relative_high=1.31, instructions=1066.0,
                         estimated_cycles=None, allocations=float("inf")),
    # A ratio without an interval (too few rounds), and one whose bounds are not finite.
    report_gbench.Record("test1", "to_chars", 0, "gcc", 10000, [30.0, 31.0], 30.0, "min", relative=0.31),
    report_gbench.Record("test1", "to_chars", 1, "gcc", 10000, [30.0, 31.0], 30.0, "min", relative=0.32,
                         relative_low=NAN, relative_high=0.4),
    report_gbench.Record("test2", "sprintf", 0, "mingw", 1000, [None], None, "min"),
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
             "cpu_scaling_enabled": bool, "caches": list, "load_avg": list, "library_build_type": str}
    for key, kind in types.items():
        assert isinstance(ctx[key], kind), (key, ctx[key])
    assert ctx["library_build_type"] in ("release", "debug")
    for cache in ctx["caches"]:
        assert isinstance(cache["type"], str) and all(isinstance(cache[k], int)
                                                      for k in ("level", "size", "num_sharing")), cache
    assert all(isinstance(v, float) for v in ctx["load_avg"])
    for b in doc["benchmarks"]:
        for key, kind in (("name", str), ("run_name", str), ("run_type", str), ("repetitions", int),
                          ("threads", int), ("iterations", int), ("real_time", float), ("cpu_time", float),
                          ("time_unit", str), ("family_index", int), ("per_family_instance_index", int)):
            assert isinstance(b[key], kind) and not isinstance(b[key], bool), (key, b)
        assert b["run_type"] in ("iteration", "aggregate") and b["time_unit"] in TIME_UNITS, b
        if b["run_type"] == "iteration":
            assert isinstance(b["repetition_index"], int), b
        else:
            assert isinstance(b["aggregate_name"], str) and "repetition_index" not in b, b
        for key, value in b.items():
            if isinstance(value, float):
                assert math.isfinite(value), (key, b)
    return doc["benchmarks"]


class Gbench(unittest.TestCase):
    def test_one_aggregate_row_per_cell(self):
        rows = read_gbench(report_gbench.render(CONTEXT, RECORDS))
        self.assertEqual([r["name"] for r in rows], ["test1/sprintf/0/gcc", "test1/std::string (+)/1/gcc@main",
                                                     "test1/to_chars/0/gcc", "test1/to_chars/1/gcc"])
        first, second = rows[:2]
        self.assertEqual((first["run_type"], first["aggregate_name"], first["real_time"], first["iterations"],
                          first["repetitions"], first["threads"]), ("aggregate", "min", 95.0, 10000, 3, 1))
        self.assertEqual({k: first[k] for k in report_gbench.COUNTERS},
                         {"instructions": 1298.0, "estimated_cycles": 1310.5, "allocations": 0.0})
        # Missing or infinite figures are left out, not written as NaN or Infinity.
        self.assertEqual(second["repetitions"], 1)
        self.assertNotIn("estimated_cycles", second)
        self.assertNotIn("allocations", second)

    def test_one_iteration_row_per_repetition(self):
        rows = read_gbench(report_gbench.render(CONTEXT, RECORDS[:2], values=True))
        self.assertEqual([(r["name"], r["repetition_index"], r["real_time"]) for r in rows],
                         [("test1/sprintf/0/gcc", 0, 95.0), ("test1/sprintf/0/gcc", 1, 97.5),
                          ("test1/sprintf/0/gcc", 2, 180.0), ("test1/std::string (+)/1/gcc@main", 0, 120.0)])
        self.assertTrue(all(r["run_type"] == "iteration" and r["run_name"] == r["name"] for r in rows))
        self.assertEqual({r["family_index"] for r in rows}, {0, 1})

    def test_context(self):
        doc = json.loads(report_gbench.render(CONTEXT, []))
        self.assertEqual(doc["benchmarks"], [])
        self.assertEqual(doc["context"]["load_avg"], [0.5, 1.0])
        self.assertEqual(doc["context"]["caches"][0]["size"], 49152)

    def test_unknown_clock_and_caches_are_schema_valid(self):
        # A results file from before the clock and the caches were recorded.
        for mhz in (None, NAN):
            ctx = report_gbench.document(report_gbench.context("d", "h", "strbench", None, mhz), [])["context"]
            self.assertEqual((ctx["mhz_per_cpu"], ctx["caches"], ctx["num_cpus"]), (0, [], 0))
        read_gbench(report_gbench.render(report_gbench.context("d", "h", "strbench", 4, 2595.6), RECORDS))


class Units(unittest.TestCase):
    """Every row's times, read in the row's own time_unit, are the nanoseconds they stand for."""

    def assert_times(self, row, ns):
        for key in ("real_time", "cpu_time"):
            self.assertAlmostEqual(row[key] * NS_PER_UNIT[row["time_unit"]], ns, delta=1e-9 * ns, msg=(key, row))

    def test_records(self):
        known = {r.name: r for r in RECORDS}
        for values in (False, True):
            with self.subTest(values=values):
                rows = read_gbench(report_gbench.render(CONTEXT, RECORDS, values=values))
                self.assertEqual(len(rows), 8 if values else 4)
                for row in rows:
                    record = known[row["name"]]
                    self.assert_times(row, record.values_ns[row["repetition_index"]] if values else record.headline_ns)

    def test_a_results_file_through_the_command_line(self):
        """The recorded values of results-hostA.json (ns per line), against the export of each kind of row."""
        path = support.path("results-hostA.json")
        measured = {f"{m.program}/{m.technique}/{m.input_set}/{m.configuration}": m.values_ns
                    for m in results.Results.load(path).measurements}
        cases = [([], "min", min), (["--stat", "median"], "median", statistics.median), (["--values"], None, None)]
        for extra, aggregate, of in cases:
            with self.subTest(extra=extra):
                out = io.StringIO()
                with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
                    self.assertEqual(cli.main(["report", path, "--format", "gbench", *extra]), 0)
                rows = read_gbench(out.getvalue())
                given = {name: [v for v in values if v is not None] for name, values in measured.items()}
                self.assertEqual(len(rows), sum(len(v) for v in given.values()) if of is None else
                                 sum(1 for v in given.values() if v))
                for row in rows:
                    values = measured[row["name"]]
                    if of is None:
                        self.assert_times(row, values[row["repetition_index"]])
                    else:
                        self.assertEqual(row["aggregate_name"], aggregate)
                        self.assert_times(row, of(given[row["name"]]))


if __name__ == "__main__":
    unittest.main()
