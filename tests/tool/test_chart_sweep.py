"""The sweep's log-log chart: the series it draws from the fits, the images it writes, and what it says
without matplotlib."""
import os
import sys
import tempfile
import unittest
import xml.etree.ElementTree

import support
from strbench.report import chart, chart_sweep, plot
from strbench.stats import fit, summary

LENGTHS = [8, 32, 128, 512, 1000]


def fits():
    """sprintf in two configurations, std::string (+) in one; std::string's allocations start at 32."""
    def one(configuration, technique, fixed, per_byte, allocations):
        values = [[fixed + per_byte * x + d for d in (-3.0, 0.0, 5.0)] for x in LENGTHS]
        counts = [{"instructions": 10 * (fixed + per_byte * x), "allocations": a} for x, a in zip(LENGTHS, allocations)]
        medians = [summary.summarise(v).median for v in values]
        return fit.fit_technique(configuration, technique, LENGTHS, values, counts, medians=medians)
    return [one("gcc", "sprintf", 300.0, 0.2, [0] * 5), one("gcc", "std::string (+)", 100.0, 1.0, [0, 1, 1, 1, 1]),
            one("clang-libcxx", "sprintf", 280.0, 0.25, [0] * 5)]


class Series(unittest.TestCase):
    def test_points_and_lines(self):
        found = chart_sweep.series(fits())
        self.assertEqual([(c, t) for c, t, _, _ in found],
                         [("gcc", "sprintf"), ("gcc", "std::string (+)"), ("clang-libcxx", "sprintf")])
        _, _, points, line = found[1]
        self.assertEqual(points, [(float(x), 100.0 + x) for x in LENGTHS])  # the median round
        self.assertAlmostEqual(line[0], 100.0)
        self.assertAlmostEqual(line[1], 1.0)
        _, _, points, line = chart_sweep.series(fits(), "allocations")[1]
        self.assertEqual([y for _, y in points], [0, 1, 1, 1, 1])
        missing = fit.fit_technique("gcc", "none", LENGTHS, [None] * 5)
        self.assertEqual(chart_sweep.series([missing], "instructions"), [("gcc", "none", [], None)])


@unittest.skipUnless(plot.available(), "matplotlib is not installed")
class Images(unittest.TestCase):
    def test_png_and_svg(self):
        import matplotlib.image
        with tempfile.TemporaryDirectory() as tmp:
            png = os.path.join(tmp, "sub", "sweep.png")
            chart_sweep.write(png, chart_sweep.series(fits()))
            with open(png, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            height, width = matplotlib.image.imread(png).shape[:2]
            self.assertGreater(width, 1000)  # two panels side by side
            # Counts of 0 cannot be drawn on log axes: left out, and the chart is still written.
            svg = os.path.join(tmp, "sweep.svg")
            chart_sweep.write(svg, chart_sweep.series(fits(), "allocations"), "allocations")
            root = xml.etree.ElementTree.parse(svg).getroot()
            self.assertTrue(root.tag.endswith("svg"))
            with open(svg, encoding="utf-8") as f:
                text = f.read()
            for expected in ("gcc", "clang-libcxx", "std::string (+)", "allocations per line", "message length",
                             "no value above 0"):  # clang-libcxx: sprintf allocates nothing
                self.assertIn(expected, text)
            self.assertRaisesRegex(chart.ChartError, "nothing to chart", chart_sweep.write,
                                   os.path.join(tmp, "empty.png"), [])
            self.assertRaisesRegex(chart.ChartError, r"\.png or \.svg", chart_sweep.write,
                                   os.path.join(tmp, "sweep.gif"), chart_sweep.series(fits()))

    def test_beside_the_reports_chart(self):
        self.assertEqual(chart_sweep.path_for("out/chart.svg", "test5"), "out/chart-test5.svg")
        swept = support.analysed("results-test5.json")
        with tempfile.TemporaryDirectory() as tmp:
            chart.write(swept, os.path.join(tmp, "chart.svg"), ["time"])
            self.assertEqual(sorted(os.listdir(tmp)), ["chart-test5.svg", "chart.svg"])
            with open(os.path.join(tmp, "chart-test5.svg"), encoding="utf-8") as f:
                text = f.read()
            for expected in ("gcc", "clang-libcxx", "mingw", "std::format_to_n", "message length"):
                self.assertIn(expected, text)
            self.assertNotIn("gcc twin", text)
            os.remove(os.path.join(tmp, "chart.svg"))
            os.remove(os.path.join(tmp, "chart-test5.svg"))
            chart.write(support.analysed("results-default-test4.json"), os.path.join(tmp, "c.png"))
            self.assertEqual(os.listdir(tmp), ["c.png"])


class WithoutMatplotlib(unittest.TestCase):
    def test_it_says_what_to_install(self):
        saved = {k: v for k, v in sys.modules.items() if k == "matplotlib" or k.startswith("matplotlib.")}
        try:
            for k in saved:
                del sys.modules[k]
            sys.modules["matplotlib"] = None  # import fails
            with tempfile.TemporaryDirectory() as tmp:
                with self.assertRaisesRegex(chart.ChartError, "apt-get install python3-matplotlib"):
                    chart_sweep.write(os.path.join(tmp, "c.png"), chart_sweep.series(fits()))
                self.assertEqual(os.listdir(tmp), [])
        finally:
            del sys.modules["matplotlib"]
            sys.modules.update(saved)


if __name__ == "__main__":
    unittest.main()
