"""What to use: one recommendation per configuration after the runs, each claim the fastest row in
every input set, its margin to the next and why, and a line where the answer depends on the
toolchain or the input set."""
import re
import unittest

import support
from strbench.analysis import recommend
from strbench.report import document, html, markdown


class Words(unittest.TestCase):
    def test_ratios_are_shares_of_the_time_never_a_bare_faster(self):
        for low, high, text in (
                (0.21, 0.21, "0.21 of `sprintf`'s time (4.8\u00d7 faster)"),
                (0.18, 0.30, "0.18-0.30 of `sprintf`'s time (3.3-5.6\u00d7 faster)"),
                (1.26, 1.40, "1.26-1.40 times `sprintf`'s time (slower)"),
                (0.95, 1.05, "0.95-1.05 of `sprintf`'s time")):
            with self.subTest(low=low, high=high):
                self.assertEqual(recommend.ratio_words(low, high, "sprintf"), text)
                self.assertNotRegex(text, r"\d faster")


class Recommendations(unittest.TestCase):
    def test_one_per_configuration_first_with_its_why(self):
        analysis = support.analysed(support.with_callees(support.DEFAULT_TEST4))
        lines = markdown.render(analysis).splitlines()
        counted = [c.label for c in analysis.table.columns if not c.twin_of and c.counts_note is None]
        heading = lines.index("## What to use")
        findings = lines.index("## What this run says")
        self.assertLess(heading, findings)
        text = support.unfolded("\n".join(lines[:25]))
        for r in analysis.recommendations:
            with self.subTest(r.column):
                self.assertIn(f"\n- `{r.column}`: use `{r.technique}`", text)
                if r.column in counted:
                    # Why: its instructions against sprintf's, and where sprintf's go.
                    self.assertRegex(r.text, r"why: \d+-\d+ instructions a line against `sprintf`'s \d+-\d+ \(90% "
                                             r"formatting/stdio\)$")
        self.assertEqual({r.column for r in analysis.recommendations},
                         {c.label for c in analysis.table.columns if not c.twin_of})

    def test_a_margin_and_the_next_row_from_the_same_cells(self):
        analysis = support.analysed(support.DEFAULT_TEST4)
        t = analysis.table
        for r in analysis.recommendations:
            with self.subTest(r.column):
                i = [c.label for c in t.columns].index(r.column)
                medians = {(row.technique, row.input_set): row.cells[i].relative_comparison.median
                           for row in t.rows if row.cells[i].values is not None
                           and row.cells[i].relative_comparison is not None}
                sets = sorted({s for _, s in medians})
                expected = [medians[r.runner_up, s] / medians[r.technique, s] for s in sets]
                self.assertEqual([round(m, 6) for m in r.margins], [round(m, 6) for m in expected])
                self.assertGreater(min(r.margins), 1)
                low, high = min(r.margins), max(r.margins)
                self.assertIn(f"{low:.2f}-{high:.2f}\u00d7 ahead of `{r.runner_up}`", r.text)

    def test_no_single_fastest_row_names_each_input_sets_own(self):
        analysis = support.analysed("results-test5.json")
        (mingw,) = [r for r in analysis.recommendations if r.column == "mingw"]
        self.assertIsNone(mingw.technique)
        self.assertEqual({t for _, t, _ in mingw.per_set}, {"to_chars+memcpy", "std::string static"})
        self.assertIn("it depends on the input set: `to_chars+memcpy` in sets 0 to 3, 0.26-0.42 of `sprintf`'s time",
                      mingw.text)
        line = next(line for line in analysis.recommendation_lines if "depends on the toolchain" in line)
        self.assertIn("`to_chars+memcpy` on `gcc`, `clang-libcxx`", line)
        self.assertIn("no single row on `mingw`", line)

    def test_nothing_told_apart_claims_nothing(self):
        analysis = support.analysed("results-hostA.json")  # 3 rounds: no verdict can be a difference
        for r in analysis.recommendations:
            with self.subTest(r.column):
                self.assertIsNone(r.technique)
                self.assertIn("nothing told apart from `sprintf` in every input set (too few rounds)", r.text)
        self.assertFalse([line for line in analysis.recommendation_lines if "depends on the toolchain" in line])


class WhereItGoes(unittest.TestCase):
    def setUp(self):
        self.analysis = support.analysed(support.with_callees(support.DEFAULT_TEST4))
        self.doc = document.build(self.analysis)

    def test_the_table_sums_to_each_rows_instructions(self):
        (t,) = [t for t in self.doc.tables if t.id == "callees-test4"]
        labels = [c.label for c in t.columns]
        self.assertEqual(labels[:5], ["program", "technique", "set", "configuration", "instructions"])
        self.assertEqual(labels[5:], ["formatting/stdio", "locale and facets", "strlen/strcmp", "own code"])
        counted = [c for c in self.analysis.table.columns if not c.twin_of and c.counts_note is None]
        self.assertEqual(len(t.rows), sum(1 for row in self.analysis.table.rows for c in counted
                                          if row.cells[self.analysis.table.columns.index(c)].callees))
        for row in t.rows:
            self.assertAlmostEqual(sum(c.key for c in row[5:]), row[4].key, delta=0.05)
        sprintf = next(row for row in t.rows if row[1].text == "sprintf")
        self.assertRegex(sprintf[5].text, r"^\d+ \(90%\)$")

    def test_the_page_leads_with_the_answer_the_bars_and_the_chart(self):
        svg = '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"></svg>'
        page = html.render(self.doc, svg)
        lead = page.index('<section id="lead">')
        self.assertLess(lead, page.index('<div class="runs">'))
        self.assertLess(lead, page.index('<section id="findings">'))
        chunk = page[lead:page.index("</section>", lead)]
        self.assertIn("<h2>What to use</h2>", chunk)
        self.assertIn('<figure id="lead-chart"><svg', chunk)
        self.assertIn('class="bar-row"', chunk)
        self.assertEqual(page.count("<svg"), 1)  # the chart once, at the top
        # A bar per counted row above the table of the same figures.
        section = page[page.index('id="section-callees-test4"'):]
        section = section[:section.index("</section>")]
        self.assertEqual(section.count('class="bar-row"'), len(next(t for t in self.doc.tables
                                                                     if t.id == "callees-test4").rows))
        self.assertTrue(re.search(r'title="sprintf set 0, gcc: formatting/stdio \d+ of \d+ instructions"', section))

    def test_csv_and_json_fields(self):
        from strbench.report import csv as report_csv, json as report_json
        import csv
        import io
        rows = list(csv.DictReader(io.StringIO(report_csv.render(self.analysis))))
        split = [r for r in rows if r["callees_stdio_per_line"]]
        self.assertTrue(split)
        for r in split:
            total = sum(float(r[f"callees_{k}_per_line"] or 0) for k in ("stdio", "locale", "own", "strlen"))
            self.assertAlmostEqual(total, float(r["instructions_per_line"]), delta=0.05)
        doc = report_json.document(self.analysis)
        self.assertEqual(len(doc["recommendations"]), len(self.analysis.recommendations))


if __name__ == "__main__":
    unittest.main()
