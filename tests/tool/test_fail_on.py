"""--fail-on: the rules as written, the usage errors that name them, and which compared cells break
which rule."""
import re
import unittest

import support  # noqa: F401
from strbench.analysis import fail_on
from strbench.errors import FailOnError, UsageError

METRICS = ("instructions", "estimated_cycles", "allocations")


def cell(technique, instructions=(100, 100), allocations=(0, 0), ratio=1.0, verdict="same", low=None, high=None):
    changes = {"instructions": fail_on.Change(*instructions), "allocations": fail_on.Change(*allocations)}
    return fail_on.Cell("gcc", "test1", technique, 0, changes, ratio, low, high, verdict)


class Parse(unittest.TestCase):
    def test_rules_comma_separated_and_repeated(self):
        rules = fail_on.parse(["instructions:+1%, allocations:+0", "slower:5%", "estimated_cycles:+2.5"], METRICS)
        self.assertEqual([(r.metric, r.limit, r.percent) for r in rules],
                         [("instructions", 1.0, True), ("allocations", 0.0, False), ("slower", 5.0, True),
                          ("estimated_cycles", 2.5, False)])
        self.assertEqual(fail_on.parse(["allocations:+0", "allocations:+0,"], METRICS),
                         fail_on.parse(["allocations:+0"], METRICS))

    def test_refused_naming_the_rule(self):
        cases = [("instructions", "expected METRIC:\\+LIMIT"),
                 ("branches:+1%", "unknown metric 'branches' \\(known: instructions, estimated_cycles, "
                                  "allocations, slower\\)"),
                 ("instructions:1%", "malformed limit '1%'"),
                 ("instructions:+x%", "malformed limit"),
                 ("allocations:-1", "malformed limit"),
                 ("slower:5", "malformed limit '5' \\(for instance slower:5%\\)"),
                 ("slower:fast", "malformed limit"),
                 ("instructions:+1%:missing", "unknown option 'missing' \\(a count rule takes :allow-missing\\)"),
                 ("slower:5%:allow-missing", "unknown option 'allow-missing'"),
                 ("", "no rule given"),
                 (" , ", "no rule given")]
        for text, message in cases:
            with self.subTest(text):
                with self.assertRaisesRegex(FailOnError, f"--fail-on {re.escape(repr(text))}: {message}") as caught:
                    fail_on.parse(["allocations:+0", text], METRICS)
                self.assertIsInstance(caught.exception, UsageError)


class Breaches(unittest.TestCase):
    def test_the_slower_limit_is_the_one_written(self):
        # Ratios around each limit: at 1 + N/100 and beyond the rule breaks, below it holds.
        for rule, ratio, broken in (("slower:5%", 1.0499, False), ("slower:5%", 1.05, True),
                                    ("slower:5%", 1.06, True), ("slower:5%", 1.09, True),
                                    ("slower:20%", 1.19, False), ("slower:20%", 1.21, True),
                                    ("slower:0%", 1.001, True), ("slower:+2.5%", 1.024, False),
                                    ("slower:+2.5%", 1.026, True)):
            with self.subTest(rule, ratio=ratio):
                found = fail_on.breaches(fail_on.parse([rule], METRICS), [cell("row", ratio=ratio, verdict="slower")])
                self.assertEqual(bool(found), broken)
        # Only a verdict of slower breaks it, however large the ratio.
        for verdict in ("same", "too noisy", "faster", None):
            with self.subTest(verdict):
                self.assertEqual(fail_on.breaches(fail_on.parse(["slower:5%"], METRICS),
                                                  [cell("row", ratio=1.5, verdict=verdict)]), [])

    def test_which_cells_break_which_rule(self):
        cells = [cell("sprintf"),
                 cell("one percent", instructions=(1000, 1010)),  # exactly the limit: holds
                 cell("grown", instructions=(796, 912), allocations=(0, 1)),
                 cell("fewer", instructions=(912, 796), allocations=(2, 1)),
                 cell("from zero", instructions=(0, 5)),
                 cell("slower", ratio=1.37, low=1.30, high=1.45, verdict="slower"),
                 cell("a little slower", ratio=1.04, verdict="slower"),
                 cell("noisy", ratio=1.20, verdict="same"),
                 cell("faster", ratio=0.70, verdict="faster")]
        rules = fail_on.parse(["instructions:+1%,allocations:+0,slower:5%"], METRICS)
        found = {b.rule.text: [(c.technique, figure) for c, figure in b.cells]
                 for b in fail_on.breaches(rules, cells)}
        self.assertEqual(found, {
            "instructions:+1%": [("grown", "instructions 796 -> 912 (+116, +14.6 %)"),
                                 ("from zero", "instructions 0 -> 5 (+5)")],
            "allocations:+0": [("grown", "allocations 0 -> 1 (+1)")],
            "slower:5%": [("slower", "1.37 (1.30-1.45) slower")]})

    def test_a_missing_figure_breaks_unless_allowed(self):
        failed = "gcc@main: counting failed: callgrind -c50: timed out after 7 s"
        cells = [fail_on.Cell("gcc", "test2", "sprintf", 0, {"instructions": fail_on.Change(None, 900)},
                              missing={"instructions": failed}),
                 fail_on.Cell("gcc", "test2", "stringstream", 0, {}, missing={"instructions": failed}),
                 cell("sprintf")]
        for rules, found in (("instructions:+1%", [f"no instructions for {failed}"] * 2),
                             ("instructions:+1%:allow-missing", []),
                             ("allocations:+0", [])):
            with self.subTest(rules):
                broken = fail_on.breaches(fail_on.parse([rules], METRICS), cells)
                self.assertEqual([figure for b in broken for _, figure in b.cells], found)
        self.assertEqual(fail_on.parse(["instructions:+1%:allow-missing"], METRICS)[0].limit, 1.0)

    def test_missing_figures_by_side(self):
        counted = {"instructions": 900.0, "estimated_cycles": 1000.0, "allocations": 0.0}
        failed = ("gcc", "counting failed: exit status 1")
        missing = fail_on.missing_figures({}, counted, failed, ("gcc@main", None))
        self.assertEqual(missing["instructions"], "gcc: counting failed: exit status 1")
        self.assertEqual(missing["estimated_cycles"], missing["cycles"])
        self.assertEqual(fail_on.missing_figures(counted, {"allocations": 0.0}, ("gcc@main", None),
                                                 ("gcc", "runs under wine, which valgrind cannot run"))["instructions"],
                         "gcc: runs under wine, which valgrind cannot run")
        self.assertEqual(fail_on.missing_figures(counted, counted, failed, failed), {})
        self.assertEqual(fail_on.missing_figures({}, {}, ("gcc", "off"), ("gcc@main", "off")), {})

    def test_held_rules_and_missing_figures_break_nothing(self):
        missing = fail_on.Cell("gcc", "test2", "sprintf", None, {"instructions": fail_on.Change(None, 900)})
        rules = fail_on.parse(["instructions:+0,allocations:+0,slower:0%"], METRICS)
        self.assertEqual(fail_on.breaches(rules, [missing, cell("sprintf")]), [])
        self.assertEqual(fail_on.breaches([], [cell("grown", instructions=(1, 2))]), [])


if __name__ == "__main__":
    unittest.main()
