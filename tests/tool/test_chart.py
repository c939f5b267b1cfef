"""The bar chart: its panels, the images it writes, and what it says without matplotlib."""
import os
import statistics
import sys
import tempfile
import unittest
import xml.etree.ElementTree

import support
from strbench.report import chart, plot


class Chart(unittest.TestCase):
    def test_one_panel_per_program_of_the_paired_ratio(self):
        t = support.two_hosts()
        found = chart.panels(t)
        t = t.table
        self.assertEqual([(p.metric, p.program) for p in found], [("time", "test1"), ("time", "test2"),
                                                                  ("time", "test3")])
        test1 = found[0]
        self.assertNotIn("sprintf", {technique for technique, _ in test1.rows})  # 1 by definition
        self.assertEqual(len(test1.rows), (len(support.TEST1_15) - 1) * 2)
        # Each point is the cell's paired ratio against the baseline, with its interval and verdict.
        for point in test1.points:
            technique, input_set = test1.rows[point.row]
            row = next(r for r in t.rows if (r.program, r.technique, r.input_set) == ("test1", technique, input_set))
            cell = row.cells[[c.label for c in t.columns].index(point.column)]
            c = cell.relative_comparison
            self.assertEqual((point.value, point.low, point.high, point.verdict), (c.median, c.low, c.high, c.verdict))

    def test_techniques_sorted_and_the_twin_left_out(self):
        t = support.analysed(support.DEFAULT_TEST4)
        (panel,) = chart.panels(t)
        medians = {}
        for point in panel.points:
            medians.setdefault(panel.rows[point.row][0], []).append(point.value)
        order = list(dict.fromkeys(technique for technique, _ in panel.rows))
        self.assertEqual(order, sorted(medians, key=lambda k: statistics.median(medians[k])))
        self.assertEqual(order[0], "to_chars+memcpy")
        self.assertEqual({p.column for p in panel.points}, {"gcc", "clang", "clang-libcxx", "mingw"})

    def test_counts_on_request_and_zero_unlike_a_missing_row(self):
        t = support.analysed("results-twin.json")
        found = chart.panels(t, ["time", "allocations"])
        self.assertEqual([(p.metric, p.program) for p in found],
                         [(m, p) for m in ("time", "allocations") for p in ("test1", "test2", "test3")])
        self.assertEqual(chart.panels(support.two_hosts(), ["allocations"]), [])  # nothing counted
        allocations = found[3]
        points = {(allocations.rows[p.row], p.column): p.value for p in allocations.points}
        self.assertEqual(points[("std::string static", 1), "gcc"], 0)  # drawn, at 0
        self.assertEqual(points[("WTL::CString (+)", 0), "clang"], 5)
        self.assertNotIn((("WTL::CString (+)", 0), "gcc"), points)  # no such row in gcc: no marker
        self.assertEqual(chart._axis(allocations), "linear")
        self.assertEqual(chart._axis(found[0]), "log")

    def test_a_default_run_fits_in_2000_pixels(self):
        def panel(program, techniques, sets):
            return chart.Panel("time", program, tuple((t, s) for t in techniques[1:] for s in range(sets)), (), sets)
        default = [panel("test1", support.TEST1_15, 2), panel("test2", support.SINGLE, 1),
                   panel("test3", support.SINGLE, 1), panel("test4", support.TEST4_LIBSTDCXX
                                                            + ["std::format", "std::format_to_n"], 2),
                   panel("test5", support.TEST5_LIBSTDCXX + ["std::format_to_n"], 5)]
        width, height = chart.size(default)
        self.assertLessEqual(height * chart.DPI, 2000)
        self.assertLessEqual(width * chart.DPI, 1200)

    @unittest.skipUnless(plot.available(), "matplotlib is not installed")
    def test_png_and_svg_are_readable_images(self):
        import matplotlib.image
        t = support.analysed(support.DEFAULT_TEST4)
        with tempfile.TemporaryDirectory() as tmp:
            png = os.path.join(tmp, "sub", "chart.png")
            chart.write(t, png)
            with open(png, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            height, width = matplotlib.image.imread(png).shape[:2]
            self.assertEqual((width, height), tuple(round(x * chart.DPI) for x in chart.size(chart.panels(t))))
            self.assertRaisesRegex(chart.ChartError, "not a directory", chart.write, t,
                                   os.path.join(png, "chart.png"))  # under a file
            svg = os.path.join(tmp, "chart.svg")
            chart.write(support.two_hosts(), svg, ["time", "instructions"])
            root = xml.etree.ElementTree.parse(svg).getroot()
            self.assertTrue(root.tag.endswith("svg"))
            with open(svg, encoding="utf-8") as f:
                text = f.read()
            for title in ("test1: time against sprintf", "test3: time against sprintf"):
                self.assertIn(title, text)
            self.assertNotIn("instructions per line", text)  # nothing counted in these files
        text = chart.svg_text(t)
        self.assertTrue(xml.etree.ElementTree.fromstring(text).tag.endswith("svg"))
        self.assertIn("test4: time against sprintf", text)

    def test_without_matplotlib_it_says_what_to_install(self):
        saved = {k: v for k, v in sys.modules.items() if k == "matplotlib" or k.startswith("matplotlib.")}
        try:
            for k in saved:
                del sys.modules[k]
            sys.modules["matplotlib"] = None  # import fails
            self.assertFalse(plot.available())
            with tempfile.TemporaryDirectory() as tmp:
                with self.assertRaisesRegex(chart.ChartError, "apt-get install python3-matplotlib"):
                    chart.write(support.two_hosts(), os.path.join(tmp, "c.png"))
                self.assertEqual(os.listdir(tmp), [])
        finally:
            del sys.modules["matplotlib"]
            sys.modules.update(saved)

    def test_other_suffixes_are_refused(self):
        self.assertRaisesRegex(chart.ChartError, r"\.png or \.svg", plot.check_path, "chart.gif")


if __name__ == "__main__":
    unittest.main()
