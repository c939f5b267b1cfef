"""Bencher's metric format from the Google Benchmark export's records: the paired interval as the
bounds of the ratio alone, no NaN or Infinity."""
import json
import unittest

import support  # noqa: F401
from strbench.report import bencher, gbench
from test_report_gbench import RECORDS, no_constants


class Bencher(unittest.TestCase):
    def test_the_paired_interval_bounds_the_ratio_alone(self):
        metrics = json.loads(bencher.render(RECORDS, "sprintf"), parse_constant=no_constants)
        self.assertEqual(metrics, {
            "test1/sprintf/0/gcc": {"latency": {"value": 95.0}, "instructions": {"value": 1298.0},
                                    "estimated-cycles": {"value": 1310.5}, "allocations": {"value": 0.0}},
            "test1/std::string (+)/1/gcc@main": {"latency": {"value": 120.0},
                                                 "ratio-to-sprintf": {"value": 1.26, "lower_value": 1.2,
                                                                      "upper_value": 1.31},
                                                 "instructions": {"value": 1066.0}},
            "test1/to_chars/0/gcc": {"latency": {"value": 30.0}, "ratio-to-sprintf": {"value": 0.31}},
            "test1/to_chars/1/gcc": {"latency": {"value": 30.0}, "ratio-to-sprintf": {"value": 0.32}}})

    def test_the_twin_is_no_benchmark(self):
        twin = gbench.Record("test1", "sprintf", 0, "gcc twin", 10000, [96.0, 97.0], 96.0, "min", twin=True)
        self.assertEqual(list(json.loads(bencher.render([RECORDS[0], twin], "sprintf"))), ["test1/sprintf/0/gcc"])


if __name__ == "__main__":
    unittest.main()
