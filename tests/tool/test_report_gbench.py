"""The Google Benchmark JSON, read back by a reader written from Google Benchmark's documented schema
(version 1): fields and types, stable names, one row per cell or per repetition, no NaN or Infinity."""
import json
import math
import unittest

import support  # noqa: F401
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


if __name__ == "__main__":
    unittest.main()
