"""The bar chart: its panels, the images it writes, and what it says without matplotlib."""
import os
import sys
import tempfile
import unittest
import xml.etree.ElementTree

import support
from strbench import chart, table


class Chart(unittest.TestCase):
    def test_panels(self):
        groups = [("test1", 0, 15), ("test1", 1, 15), ("test2", 0, 3), ("test3", 0, 3)]
        panels = [(program, input_set, len(rows))
                  for metric, program, input_set, rows in chart.panels(support.two_hosts())]
        self.assertEqual(panels, groups)  # no counts in these files: time alone
        twin = table.build([support.run_of("results-twin.json")])
        metrics = [metric for metric, *_ in chart.panels(twin)]
        self.assertEqual(metrics, [m for m in chart.METRICS for _ in groups])
        self.assertEqual({m for m, *_ in chart.panels(twin, ["allocations"])}, {"allocations"})

    def test_verdict_marks_are_against_the_reference(self):
        run = support.run_of("results-twin.json")
        for reference, unmarked in ((None, "gcc"), ("clang", "clang"), ("gcc twin", "gcc twin")):
            t = table.build([run], reference=reference)
            with self.subTest(reference):
                for i, column in enumerate(t.columns):
                    marks = [chart.verdict_mark(t, "time", i, row.cells[i]) for row in t.rows if row.cells[i].values]
                    self.assertEqual(set(marks) == {None}, column.label == unmarked, column.label)
                    self.assertTrue(set(marks) <= {None, "faster", "slower", "same"})
                    self.assertEqual({chart.verdict_mark(t, "instructions", i, row.cells[i]) for row in t.rows},
                                     {None})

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
