"""Every output format, checked against patterns: markdown, CSV, JSON and the chart."""
import copy
import csv
import io
import json
import os
import re
import sys
import tempfile
import unittest
import xml.etree.ElementTree

import support
from strbench import chart, report_csv, report_json, report_markdown, table

NUMBER = r"\d+(?:\.\d+)?"
CELL = rf"(?:{NUMBER} [+-]{NUMBER}%(?: \(\d+/\d+\))?(?: [!~v]+)?|---|)"
RATIO = r"(?:\d+\.\d\d|)"
# Stable names: a rename breaks the readers of the CSV and JSON reports.
MEASUREMENT_FIELDS = ["program", "technique", "input_set", "count", "repetitions", "n", "min_ns", "median_ns",
                      "mean_ns", "stdev_ns", "cv", "spread", "stat", "headline_ns", "unstable",
                      "near_resolution", "baseline", "relative", "ratio_to", "ratio"]
COLUMN_FIELDS = ["run", "file", "date", "host", "cpu_model", "cpu_count", "column", "configuration",
                 "compiler_id", "compiler_version", "compiler", "stdlib", "build_type", "cxx_flags",
                 "linker_flags", "runs_on"]


def measured_cells(table):
    return [(row, column, cell) for row, column, cell in table.cells() if cell.values is not None]


def time_table(text):
    """The markdown table of times as {(program, technique, set): {header: cell text}}."""
    lines = text.splitlines()
    start = lines.index("## Time per line") + 2
    split = lambda line: [c.strip() for c in line.strip("|").split("|")]  # noqa: E731
    header = split(lines[start])
    rows = {}
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = split(line)
        rows[tuple(cells[:3])] = dict(zip(header, cells))
    return rows


class Markdown(unittest.TestCase):
    def setUp(self):
        self.table = support.two_hosts()
        self.text = report_markdown.render(self.table)
        self.lines = self.text.splitlines()

    def test_context_of_every_run(self):
        self.assertEqual(self.lines[0], "# strbench: ns per line, minimum of the repetitions")
        for pattern in [r"^Run 1: `results-hostA\.json`$", r"^Run 2: `results-hostB\.json`$",
                        r"^- date \d{4}-\d\d-\d\dT[\d:]+\+\d\d:\d\d, host hostB, Linux",
                        r"^- CPU .+, 15 cores \(15 usable, not pinned\)$",
                        r"^- count test1 2000, test2 2000, test3 2000; 3 repetitions$",
                        r"^- \*\*warning\*\*: virtual machine \(kvm\)",
                        r"^\| hostB mingw +\| GNU 12\.0\.0 \(i686-w64-mingw32-g\+\+-posix\) +"
                        r"\| libstdc\+\+ +\| Release +\| -O2 +\| -static +\| wine +\|$",
                        r"^- run 1 test1: `\*\*\* ダミーメッセージの2000回の平均の文字列処理時間\(μ秒\)`$",
                        r"^- run 2 test3: `\*\*\* ダミーメッセージの2000回の平均の文字列処理時間\(μ秒\)`$"]:
            self.assertRegex(self.text, re.compile(pattern, re.M))

    def test_table_rows(self):
        start = self.lines.index("## Time per line") + 2
        header = [c.strip() for c in self.lines[start].strip("|").split("|")]
        self.assertEqual(header[:7], ["program", "technique", "set", "hostA gcc ns", "hostA gcc /sprintf",
                                      "hostA clang ns", "hostA clang /sprintf"])
        self.assertEqual(header[7], "hostA clang /hostA gcc")
        self.assertEqual(len(header), 3 + 2 + 3 * 3)
        row_pattern = re.compile(rf"^\| test[123] +\| [^|]+? +\| +[01] \| +{CELL} \| +{RATIO} \|"
                                 rf"(?: +{CELL} \| +{RATIO} \| +{RATIO} \|){{3}}$")
        body = self.lines[start + 2:start + 2 + len(self.table.rows)]
        for line in body:
            self.assertRegex(line, row_pattern)
        self.assertFalse(self.lines[start + 2 + len(self.table.rows)].startswith("|"))

    def test_cells_carry_their_flags(self):
        start = self.lines.index("## Time per line") + 4
        for row, line in zip(self.table.rows, self.lines[start:]):
            texts = [c.strip() for c in line.strip("|").split("|")][3:]
            values = [texts[0]] + [texts[2 + 3 * i] for i in range(len(self.table.columns) - 1)]
            for cell, text in zip(row.cells, values):
                if cell.values is None:
                    self.assertEqual(text, "")
                elif cell.summary.n == 0:
                    self.assertEqual(text, "---")
                else:
                    self.assertEqual("!" in text, cell.summary.unstable, (row, text))
                    self.assertEqual("~" in text, cell.summary.near_resolution, (row, text))
                    self.assertEqual("(" in text, cell.summary.missing > 0, (row, text))
                    self.assertEqual(text.endswith("v"), cell.summary.lone_min, (row, text))

    def test_legend_and_hints(self):
        for pattern in [r"^- a cell: the minimum over the repetitions .*spread, \(median - min\) / min",
                        r"^- `!` unstable: spread 5% or more$",
                        r"^- `~` near the resolution: at or below 20 ns",
                        r"^- `v` lone minimum: 10% or more below every other repetition",
                        r"^- \d+ of \d+ cells are unstable: .* a larger --budget",
                        r"^- \d+ cells have a lone minimum \(`v`\)"]:
            self.assertRegex(self.text, re.compile(pattern, re.M))

    def test_median(self):
        text = report_markdown.render(support.two_hosts(stat="median"))
        self.assertTrue(text.startswith("# strbench: ns per line, median of the repetitions\n"))
        # hostB mingw, test1 strcpy+strcat on the long line: 132, 85 and 127 ns. The gap points from
        # the headline to the other figure: the median 49% above the minimum, the minimum 33% below it.
        cell = ("test1", "strcpy+strcat", "1")
        self.assertEqual(time_table(text)[cell]["hostB mingw ns"], "127 -33% !v")
        self.assertEqual(time_table(self.text)[cell]["hostB mingw ns"], "85 +49% !v")
        self.assertRegex(text, r"(?m)^- a cell: the median .*; -x%: the minimum lies x% below the median")
        self.assertNotRegex(text, "lone minimum \\(`v`\\)")  # the hint is about the minimum as headline

    def test_ratio_columns(self):
        rows = time_table(self.text)
        labels = [c.label for c in self.table.columns]
        for key, cells in rows.items():
            if key[1] == "sprintf":
                for label in labels:
                    self.assertEqual(cells[f"{label} /sprintf"], "" if cells[f"{label} ns"] in ("", "---")
                                     else "1.00", (key, label))
        # The minima: 85 ns against hostA gcc's 30 ns, and against mingw's own sprintf, 217 ns.
        cells = rows["test1", "strcpy+strcat", "1"]
        self.assertEqual((cells["hostB mingw /hostA gcc"], cells["hostB mingw /sprintf"]), ("2.83", "0.39"))
        self.assertIn("- /sprintf: against sprintf in the same column and input set; /hostA gcc: against the "
                      "same row of hostA gcc", self.lines)

    def test_one_column_has_no_ratio_to_itself(self):
        run = support.run_of("results-hostA.json")
        data = copy.deepcopy(run.results)
        data["configurations"] = data["configurations"][:1]
        data["measurements"] = [m for m in data["measurements"] if m["configuration"] == "gcc"]
        text = report_markdown.render(table.build([table.Run("one.json", data)]))
        self.assertEqual(list(next(iter(time_table(text).values()))),
                         ["program", "technique", "set", "gcc ns", "gcc /sprintf"])
        self.assertIn("- /sprintf: against sprintf in the same column and input set", text.splitlines())

    def test_numbers_never_in_exponent_notation(self):
        for value, text in ((999.5, "1000"), (1234.4, "1234"), (100.0, "100"), (99.94, "99.9"),
                            (12.34, "12.3"), (1.0, "1"), (0.5, "0.5"), (0.0, "0"), (1.234e-5, "0.0000123")):
            with self.subTest(value):
                self.assertEqual(report_markdown.fmt_ns(value), text)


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


class Json(unittest.TestCase):
    def test_document(self):
        table = support.two_hosts(stat="median")
        doc = json.loads(report_json.render(table))
        self.assertEqual((doc["format"], doc["format_version"], doc["stat"], doc["baseline"]),
                         ("strbench-report", 1, "median", "sprintf"))
        self.assertEqual([r["context"]["host"] for r in doc["runs"]], ["hostA", "hostB"])
        self.assertEqual(list(doc["columns"][0]), COLUMN_FIELDS)
        self.assertEqual(len(doc["measurements"]), len(measured_cells(table)))
        for m in doc["measurements"]:
            self.assertEqual(list(m), ["column"] + MEASUREMENT_FIELDS + ["values_ns"])
            if m["n"]:
                self.assertEqual(m["headline_ns"], m["median_ns"])
                self.assertEqual(m["min_ns"], min(v for v in m["values_ns"] if v is not None))
            if m["technique"] == "sprintf" and m["n"]:
                self.assertEqual(m["relative"], 1.0)


class Chart(unittest.TestCase):
    def test_panels(self):
        panels = [(program, input_set, len(rows))
                  for program, input_set, rows in chart.panels(support.two_hosts())]
        self.assertEqual(panels, [("test1", 0, 15), ("test1", 1, 15), ("test2", 0, 3), ("test3", 0, 3)])

    @unittest.skipUnless(chart.available(), "matplotlib is not installed")
    def test_png_and_svg_are_readable_images(self):
        import matplotlib.image
        with tempfile.TemporaryDirectory() as tmp:
            png = os.path.join(tmp, "sub", "chart.png")
            chart.write(support.two_hosts(), png)
            with open(png, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            height, width = matplotlib.image.imread(png).shape[:2]
            self.assertGreater(width, 800)
            self.assertGreater(height, 600)
            self.assertRaisesRegex(chart.ChartError, "not a directory", chart.write, support.two_hosts(),
                                   os.path.join(png, "chart.png"))  # under a file
            svg = os.path.join(tmp, "chart.svg")
            chart.write(support.two_hosts(), svg)
            root = xml.etree.ElementTree.parse(svg).getroot()
            self.assertTrue(root.tag.endswith("svg"))
            with open(svg, encoding="utf-8") as f:
                self.assertIn("ns per line", f.read())

    def test_without_matplotlib_it_says_what_to_install(self):
        saved = {k: v for k, v in sys.modules.items() if k == "matplotlib" or k.startswith("matplotlib.")}
        try:
            for k in saved:
                del sys.modules[k]
            sys.modules["matplotlib"] = None  # import fails
            self.assertFalse(chart.available())
            with tempfile.TemporaryDirectory() as tmp:
                with self.assertRaisesRegex(chart.ChartError, "apt-get install python3-matplotlib"):
                    chart.write(support.two_hosts(), os.path.join(tmp, "c.png"))
                self.assertEqual(os.listdir(tmp), [])
        finally:
            del sys.modules["matplotlib"]
            sys.modules.update(saved)

    def test_other_suffixes_are_refused(self):
        self.assertRaisesRegex(chart.ChartError, r"\.png or \.svg", chart.check_path, "chart.gif")


if __name__ == "__main__":
    unittest.main()
