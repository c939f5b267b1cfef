"""The CSV report: one record per measurement, under stable field names."""
import csv
import re
import io
import unittest

import support
from strbench.report import csv as report_csv
from support import CHANGE_FIELDS, COLUMN_FIELDS, MEASUREMENT_FIELDS, measured_cells


class Csv(unittest.TestCase):
    def test_one_tidy_row_per_measurement(self):
        table = support.two_hosts()
        reader = csv.DictReader(io.StringIO(report_csv.render(table)))
        # Two files: the later file's rows carry their change against the first's.
        self.assertEqual(reader.fieldnames, COLUMN_FIELDS + MEASUREMENT_FIELDS + CHANGE_FIELDS)
        rows = list(reader)
        self.assertEqual(len(rows), len(measured_cells(table.table)))
        keys = {(r["column"], r["program"], r["technique"], r["input_set"]) for r in rows}
        self.assertEqual(len(keys), len(rows))
        for r in rows:
            self.assertIn(r["unstable"], ("true", "false"))
            if r["n"] != "0":
                self.assertLessEqual(float(r["min_ns"]), float(r["median_ns"]))
                self.assertEqual(r["headline_ns"], r["min_ns"])
        dashes = next(r for r in rows if r["column"] == "hostB mingw" and r["program"] == "test3"
                      and r["technique"] == "CharAryStream")
        self.assertEqual((dashes["n"], dashes["min_ns"], dashes["relative"]), ("0", "", ""))
        mingw = next(r for r in rows if r["column"] == "hostB mingw")
        self.assertEqual((mingw["host"], mingw["compiler_id"], mingw["runs_on"], mingw["count"]),
                         ("hostB", "GNU", "wine", "2000"))

    def test_columns_choose_the_fields(self):
        identity = ["program", "technique", "input_set", "instrument", "count", "repetitions", "n"]
        for kinds, fields in (
                (("time",), ["min_ns", "median_ns", "mean_ns", "stdev_ns", "cv", "spread", "stat", "headline_ns",
                             "unstable", "near_resolution", "placement_variants", "placement_moves",
                             "placement_margin"]),
                (("ratio",), ["ratio_to", "ratio", "ratio_low", "ratio_high", "ratio_p", "ratio_rounds",
                              "ratio_verdict", "ratio_q", "ratio_placement"]),
                (("relative", "allocations"), ["baseline", "relative", "relative_low", "relative_high", "relative_p",
                                               "relative_rounds", "relative_verdict", "allocations_per_line",
                                               "relative_q", "relative_placement"]),
                (("instructions", "cycles"), ["instructions_per_line", "estimated_cycles_per_line",
                                              *MEASUREMENT_FIELDS[-11:]])):
            with self.subTest(kinds):
                table = support.two_hosts(kinds=kinds)
                rows = list(csv.DictReader(io.StringIO(report_csv.render(table))))
                self.assertEqual(list(rows[0]), COLUMN_FIELDS + identity + fields + CHANGE_FIELDS)
                self.assertEqual(len(rows), len(measured_cells(table.table)))
                values = list(csv.DictReader(io.StringIO(report_csv.render_values(table))))
                self.assertEqual(list(values[0]), COLUMN_FIELDS + identity + fields + CHANGE_FIELDS
                                 + ["round", "value_ns"])

    def test_ratio_to_names_the_reference(self):
        rows = list(csv.DictReader(io.StringIO(report_csv.render(support.two_hosts(reference="hostB mingw")))))
        self.assertEqual({r["ratio_to"] for r in rows}, {"hostB mingw"})
        paired = {r["column"] for r in rows if r["ratio_verdict"]}
        self.assertEqual(paired, {"hostB gcc", "hostB mingw"})

    def test_the_noise_fields(self):
        t = support.analysed(support.with_orders(support.DEFAULT_TEST4, 1.1))
        rows = list(csv.DictReader(io.StringIO(report_csv.render(t))))
        noise = t.table.noise[1]
        expected = {"noise_held_out_judged": str(noise.held_out.judged),
                    "noise_held_out_sign_test_alarms": str(noise.held_out.sign),
                    "noise_held_out_floor_alarms": str(noise.held_out.floor),
                    "noise_held_out_table_wide_alarms": str(noise.held_out.table),
                    "noise_detectable": str(round(noise.detectable, 5)),
                    "position_p": str(round(noise.position.p, 5))}
        for row in rows:
            self.assertEqual({k: row[k] for k in expected}, expected)
        # Without a twin the fields are empty.
        rows = list(csv.DictReader(io.StringIO(report_csv.render(support.two_hosts()))))
        self.assertEqual({row["noise_held_out_judged"] + row["noise_detectable"] + row["position_p"] for row in rows},
                         {""})


class Exports(unittest.TestCase):
    """What every export carries: numbers to the precision they have, and no verdict on a twin's cells,
    which repeat their original's programs (their figures are the noise)."""

    FILES = ("results-twin.json", "results-default-test4.json", "results-test5.json", "results-hostA.json")

    def test_numbers_to_their_precision(self):
        from strbench.report import output
        for name in self.FILES:
            analysis = support.analysed(name)
            for format_ in ("csv", "json"):
                with self.subTest(name=name, format=format_):
                    text = output.Output(analysis).text(format_)
                    self.assertIsNone(re.search(r"\d\.\d{7,}", text), re.search(r".{40}\d\.\d{7,}.{10}", text))

    def test_a_twins_cells_carry_no_verdict(self):
        analysis = support.analysed("results-twin.json")
        rows = list(csv.DictReader(io.StringIO(report_csv.render(analysis))))
        twin = [r for r in rows if r["twin_of"]]
        self.assertTrue(twin)
        for r in twin:
            self.assertIn(r["relative_verdict"], ("twin", ""))
            self.assertIn(r["ratio_verdict"], ("twin", ""))
            self.assertEqual((r["relative_q"], r["ratio_q"]), ("", ""))
        self.assertTrue({r["relative_verdict"] for r in rows if not r["twin_of"]} - {"twin", ""})


if __name__ == "__main__":
    unittest.main()
