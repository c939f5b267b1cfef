"""The CSV report: one record per measurement, under stable field names."""
import csv
import io
import unittest

import support
from strbench import report_csv
from support import COLUMN_FIELDS, MEASUREMENT_FIELDS, measured_cells


class Csv(unittest.TestCase):
    def test_one_tidy_row_per_measurement(self):
        table = support.two_hosts()
        reader = csv.DictReader(io.StringIO(report_csv.render(table)))
        self.assertEqual(reader.fieldnames, COLUMN_FIELDS + MEASUREMENT_FIELDS)
        rows = list(reader)
        self.assertEqual(len(rows), len(measured_cells(table)))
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


if __name__ == "__main__":
    unittest.main()
