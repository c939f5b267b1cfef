"""The table of metrics: one name per metric on every option, and each count metric in every format."""
import csv
import io
import json
import unittest

import support
from strbench import options
from strbench.report import chart, csv as report_csv, json as report_json, markdown as report_markdown
from strbench.data import metrics
from strbench.analysis import selection


class Names(unittest.TestCase):
    def test_one_name_on_every_option(self):
        names = [m.name for m in metrics.METRICS]
        self.assertEqual(list(chart.METRICS), names)
        self.assertEqual([k for k in selection.KINDS if k in names], names)
        for metric in metrics.METRICS:
            for spelling in (metric.name, *metric.aliases):
                with self.subTest(spelling):
                    report = options.parse(["report", "--columns", spelling, "--chart-metrics", spelling]).report
                    self.assertEqual((report.analysis.kinds, report.chart_metrics), ((metric.name,), (metric.name,)))
        self.assertRaisesRegex(metrics.UsageError, r"unknown metric 'speed' \(metrics: time, instructions, cycles, ",
                               metrics.named, "speed")


class EveryFormat(unittest.TestCase):
    def test_each_count_metric_in_every_format(self):
        t = support.analysed("results-twin.json")
        markdown = report_markdown.render(t)
        header = next(csv.reader(io.StringIO(report_csv.render(t))))
        measurement = json.loads(report_json.render(t))["measurements"][0]
        panels = {p.metric for p in chart.panels(t, chart.METRICS)}
        for metric in metrics.COUNTS:
            with self.subTest(metric.name):
                self.assertIn(f"\n## {metric.title}\n", markdown)
                self.assertIn(f"\n- {metric.legend[:60]}", markdown)  # folded further on
                self.assertIn(metric.report_field, header)
                self.assertIsNotNone(measurement[metric.report_field])
                self.assertIn(metric.name, panels)


if __name__ == "__main__":
    unittest.main()
