"""The JSON report: one record per measurement, under stable field names."""
import json
import unittest

import support
from strbench.report import json as report_json, markdown as report_markdown
from strbench.analysis import selection
from support import COLUMN_FIELDS, MEASUREMENT_FIELDS, measured_cells


class Json(unittest.TestCase):
    def test_document(self):
        table = support.two_hosts(stat="median")
        doc = json.loads(report_json.render(table))
        self.assertEqual((doc["format"], doc["format_version"], doc["stat"], doc["baseline"]),
                         ("strbench-report", 5, "median", "sprintf"))
        self.assertEqual([r["context"]["host"] for r in doc["runs"]], ["hostA", "hostB"])
        self.assertEqual(list(doc["columns"][0]), COLUMN_FIELDS)
        self.assertEqual(len(doc["measurements"]), len(measured_cells(table.table)))
        for m in doc["measurements"]:
            self.assertEqual(list(m), ["column"] + MEASUREMENT_FIELDS + ["values_ns"])
            if m["n"]:
                self.assertEqual(m["headline_ns"], m["median_ns"])
                self.assertEqual(m["min_ns"], min(v for v in m["values_ns"] if v is not None))
            if m["technique"] == "sprintf" and m["n"]:
                self.assertEqual(m["relative"], 1.0)

    def test_reference_and_kinds(self):
        doc = json.loads(report_json.render(support.two_hosts(reference="hostA clang", kinds=("ratio", "cycles"))))
        self.assertEqual((doc["reference"], doc["kinds"]), ("hostA clang", ["ratio", "cycles"]))
        ratio = [f for f in MEASUREMENT_FIELDS if f.startswith("ratio") and f not in ("ratio_q", "ratio_placement")]
        for m in doc["measurements"]:
            self.assertEqual(list(m), ["column"] + MEASUREMENT_FIELDS[:7] + ratio + ["estimated_cycles_per_line",
                                                                                     "ratio_q", "ratio_placement"])
            self.assertEqual(m["ratio_to"], "hostA clang")
        doc = json.loads(report_json.render(support.two_hosts()))
        self.assertEqual((doc["reference"], doc["kinds"]), ("hostA gcc", list(selection.KINDS)))

    def test_the_noise_record(self):
        for run, position in ((support.run_of("results-twin.json"), None),
                              (support.with_orders(support.DEFAULT_TEST4, 1.1), "position effect")):
            with self.subTest(run.path):
                t = support.analysed(run)
                noise = json.loads(report_json.render(t))["runs"][0]["noise"]
                self.assertEqual(noise["held_out"], t.table.noise[1].held_out.record())
                self.assertEqual(noise["detectable"], round(t.table.noise[1].detectable, 5))
                if position is None:
                    self.assertEqual((noise["position"], noise["position_warning"]), (None, None))
                else:
                    self.assertEqual(noise["position"]["rounds_before"], 32)
                    self.assertIn(position, noise["position_warning"])
        doc = json.loads(report_json.render(support.two_hosts()))
        self.assertEqual([r["noise"] for r in doc["runs"]], [None, None])
        # Each cell's own p stays beside its q; a cell against itself has no q, being no verdict.
        for m in doc["measurements"]:
            itself = {"relative": m["technique"] == "sprintf", "ratio": m["column"] == "hostA gcc"}
            for kind in ("relative", "ratio"):
                if m[f"{kind}_verdict"] is not None:
                    self.assertEqual(m[f"{kind}_q"] is None, itself[kind])
                    self.assertGreaterEqual(m[f"{kind}_q"] or 1.0, m[f"{kind}_p"])

    def test_the_findings_as_data(self):
        t = support.analysed(support.DEFAULT_TEST4)
        found = json.loads(report_json.render(t))["findings"]
        self.assertEqual(set(found), {"programs", "differences", "paired_columns", "disagreements", "lines", "claims"})
        (program,) = found["programs"]
        self.assertEqual(program["program"], "test4")
        first = program["ranked"][0]
        self.assertEqual((first["technique"], first["claim"]), ("to_chars+memcpy", "faster"))
        self.assertTrue(all(v["verdict"] == "faster" for v in first["verdicts"]))
        self.assertEqual([r["median"] for r in program["ranked"]], sorted(r["median"] for r in program["ranked"]))
        self.assertTrue(found["differences"])
        for d in found["differences"]:
            self.assertIn(d["verdict"], ("faster", "slower"))
            self.assertTrue(d["cells"])
        # The same findings as the markdown report prints.
        markdown = report_markdown.render(t)
        for line in found["lines"]:
            self.assertIn(line.removeprefix("  - ")[:100], markdown.replace("\n    ", " ").replace("\n  ", " "))


if __name__ == "__main__":
    unittest.main()
