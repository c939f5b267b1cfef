"""A run with --against REF as its user reads it: one verdict per pair in every table, the findings,
the exports and the rules; the change's rows first; a time difference with equal counts named as code
placement. On support.against_run, a recorded run made into one with a REF build."""
import csv
import io
import json
import os
import re
import tempfile
import types
import unittest

import fakes
import support
from strbench.analysis import changes, fail_on, findings
from strbench.report import csv as report_csv, document, html, json as report_json, markdown
from test_report_markdown import headings, sections

SLOWER, LAYOUT, ALLOCATION, BORDERLINE = (c[:2] for c in support.AGAINST_CHANGES)
CHANGED = {SLOWER, LAYOUT, ALLOCATION}  # the rows whose counts or time verdict changed
MIRROR = {"faster": "slower", "slower": "faster"}


def pair_rows(analysis):
    (t,) = analysis.changes
    return {(r.program, r.technique, r.input_set): r for r in t.rows}


class OneVerdictPerPair(unittest.TestCase):
    def setUp(self):
        self.analysis = support.analysed(support.against_run(), rules=fail_on.parse(["slower:5%"], ["instructions"]))
        self.rows = pair_rows(self.analysis)
        self.text = markdown.render(self.analysis)

    def test_the_table_cell_of_the_pair_is_the_change_tables_comparison(self):
        table = self.analysis.table
        ref = [c.label for c in table.columns].index("gcc@main")
        for row in (row for row in table.rows if row.cells[ref].values is not None):
            r = self.rows[row.program, row.technique, row.input_set]
            with self.subTest(f"{row.technique} {row.input_set}"):
                # gcc@main /gcc is gcc against gcc@main seen from the other side: one comparison, one q.
                self.assertEqual(row.cells[ref].ratio_comparison, changes.mirrored(r.comparison))
                self.assertEqual(row.cells[ref].ratio_comparison.q, r.q)
        # The pair's cells are corrected once, with the change table's rows, not again among the table's.
        self.assertIn("(84 against sprintf, 30 against gcc, 30 of the twin, 30 against main)",
                      " ".join(document.build(self.analysis).legend))
        # The row slower in 9 of 12 rounds: its table-wide verdict is one, whichever table shows it.
        borderline = [r for key, r in self.rows.items() if key[:2] == BORDERLINE]
        self.assertEqual({r.verdict for r in borderline}, {"same"})

    def test_every_table_export_and_rule_shows_that_verdict(self):
        against, ratio = sections(self.text)["Against main"], sections(self.text)["Time against gcc"]
        measured = list(csv.DictReader(io.StringIO(report_csv.render(self.analysis))))
        by_csv = {(m["column"], m["program"], m["technique"], int(m["input_set"])): m for m in measured}
        for key, r in self.rows.items():
            with self.subTest(key):
                text = (key[0], key[1], str(key[2]))
                self.assertTrue(against[text]["time"].startswith(
                    f"{r.ratio:.2f} ({r.low:.2f}-{r.high:.2f}) {r.verdict}"))
                mirrored = MIRROR.get(r.verdict, r.verdict)
                self.assertTrue(ratio[text]["gcc@main /gcc"].startswith(
                    f"{1 / r.ratio:.2f} ({1 / r.high:.2f}-{1 / r.low:.2f}) {mirrored}"), ratio[text])
                self.assertEqual(by_csv[("gcc@main", *key)]["ratio_verdict"], mirrored)
                self.assertEqual(by_csv[("gcc", *key)]["change_verdict"], r.verdict)
                self.assertEqual(by_csv[("gcc", *key)]["change_against"], "gcc@main")
        exported = {(r["program"], r["technique"], r["input_set"]): r
                    for r in report_json.document(self.analysis)["changes"][0]["rows"]}
        for key, r in self.rows.items():
            self.assertEqual((exported[key]["verdict"], exported[key]["ratio"]), (r.verdict, round(r.ratio, 5)))
        (breach,) = self.analysis.breaches
        self.assertEqual({(c.program, c.technique, c.input_set) for c, _ in breach.cells},
                         {k for k, r in self.rows.items() if r.verdict == "slower"})
        self.assertEqual({k[:2] for k, r in self.rows.items() if r.verdict == "slower"}, {SLOWER})

    def test_the_findings_speak_of_the_change_the_users_way(self):
        lines = self.analysis.findings.lines
        self.assertIn("  - made `CharAryStream static` (test1 set 0, gcc) 1.50 times slower, +116 instructions, "
                      "+150 estimated cycles", lines)
        self.assertIn("  - `std::string (+)` (test1 set 1, gcc): no time difference beyond the noise, +1 allocation",
                      lines)
        # The REF build is no configuration: not counted, not compared as one.
        self.assertIn("**test1**, against `sprintf` in the same program run, by the median ratio "
                      "(2 configurations):", lines)
        self.assertFalse([line for line in lines if "`gcc@main`" in line or "gcc@main (" in line], lines)
        self.assertEqual(self.analysis.findings.paired_columns, ("clang",))


class YourChangeFirst(unittest.TestCase):
    def test_the_section_opens_the_report_with_only_the_changed_rows(self):
        text = markdown.render(support.analysed(support.against_run()))
        self.assertEqual(headings(text)[:3], ["Your change against main", "What to use", "What this run says"])
        lines = text.splitlines()
        start = lines.index("## Your change against main")
        self.assertLess(next(i for i, line in enumerate(lines) if "**measured noise**" in line), start)
        section = support.unfolded("\n".join(lines[start:lines.index("## What this run says")]))
        self.assertIn("- 6 of 30 rows in 1 configuration differ: 2 slower, 2 faster (2 of these with every count "
                      "equal, likely code placement), counts changed in 4", section)
        listed = re.findall(r"(?m)^  - (test\d) `(.+)` set (\d), `gcc` against `gcc@main`: time (.+)$", section)
        # The rows whose counts changed, largest effect first; the placement rows folded into one line.
        self.assertEqual({(p, t) for p, t, _, _ in listed}, CHANGED - {LAYOUT})
        self.assertEqual([(t, s) for _, t, s, _ in listed],
                         [("CharAryStream static", "1"), ("CharAryStream static", "0"), ("std::string (+)", "0"),
                          ("std::string (+)", "1")])
        self.assertIn("  - 2 rows differ in time with every count equal (likely code placement, not the code): "
                      "0.80 of the time before, the largest `strcpy+strcat` (test1 set 1, gcc) 0.80", section)
        self.assertIn("  - test1 `CharAryStream static` set 0, `gcc` against `gcc@main`: time 1.50 (1.49-1.52) "
                      "slower; instructions +116 (+14.6%), estimated cycles +150 (+12.6%), allocations =", section)
        page = html.render(document.build(support.analysed(support.against_run())))
        self.assertLess(page.index('<section class="change"><h2>Your change against main</h2>'),
                        page.index('<section id="findings">'))

    def test_a_change_that_changed_nothing_says_so_in_one_line(self):
        doc = document.build(support.analysed(support.against_run(changed=())))
        (section,) = doc.changes
        self.assertEqual(section.lines, ("No row differs beyond the noise and every count is equal (30 rows in "
                                         "1 configuration)",))
        self.assertNotIn(document.LAYOUT_LEGEND, doc.legend)
        # Without a twin nothing is "same": the verdict says so instead of claiming no difference.
        data = support.against_data(changed=())
        data["twin"] = None
        data["configurations"] = [c for c in data["configurations"] if not c.get("twin_of")]
        data["measurements"] = [m for m in data["measurements"] if m["configuration"] != "gcc twin"]
        (section,) = document.build(support.analysed(support.table.Run("a.json", data))).changes
        self.assertEqual(section.lines, ("No row differs beyond the noise and every count is equal (30 rows in "
                                         "1 configuration); 30 without a time verdict (no twin)",))
        # Where nothing was counted the verdict claims no equal counts.
        (section,) = document.build(support.two_hosts()).changes
        self.assertEqual(section.lines, ("No row differs beyond the noise and nothing was counted (30 rows in 1 "
                                         "configuration)",))
        # A report without a change has no change fields.
        self.assertNotIn("change_", report_csv.render(support.analysed("results-twin.json")).splitlines()[0])

    def test_two_results_files_open_with_the_later_against_the_first(self):
        before = support.load("results-twin.json")
        after = json.loads(json.dumps(before))
        for m in after["measurements"]:
            if (m["program"], m["technique"]) == SLOWER and m.get("instructions") is not None:
                m["instructions"] += 116.0
        doc = document.build(support.analysed(support.table.Run("a.json", before), support.table.Run("b.json", after)))
        (section,) = doc.changes
        self.assertEqual(section.title, "Run 2 against run 1")
        rows = [line for line in section.lines if line.startswith("  - ")]
        self.assertEqual({re.match(r"  - (test\d) `(.+?)` set", line).groups() for line in rows}, {SLOWER})
        self.assertEqual(len(rows), 4)  # gcc and clang, two input sets

    def test_the_regressions_reach_the_log_when_the_report_goes_to_a_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "pr.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(support.against_data(), f)
            status, out, err = fakes.main("report", path, "--fail-on", "instructions:+1%")
        self.assertEqual(status, 3, err)
        self.assertIn("## Regressions", out)
        logged = re.findall(r"(?m)^strbench: regression: - (test\d) (.+) set (\d), gcc against gcc@main: instructions",
                            err)
        self.assertEqual({(p, t) for p, t, _ in logged}, {SLOWER})


class LayoutNamed(unittest.TestCase):
    def test_a_time_difference_with_every_count_equal_is_marked(self):
        analysis = support.analysed(support.against_run())
        rows = pair_rows(analysis)
        self.assertEqual({k[:2] for k, r in rows.items() if r.layout}, {LAYOUT})
        text = markdown.render(analysis)
        against, ratio = sections(text)["Against main"], sections(text)["Time against gcc"]
        for key, r in rows.items():
            with self.subTest(key):
                text_key = (key[0], key[1], str(key[2]))
                marked = key[:2] == LAYOUT
                self.assertEqual(against[text_key]["time"].endswith(f" {document.LAYOUT_FLAG}"), marked)
                self.assertEqual(ratio[text_key]["gcc@main /gcc"].endswith(f" {document.LAYOUT_FLAG}"), marked)
        doc = document.build(analysis)
        self.assertIn(document.LAYOUT_LEGEND, doc.legend)
        # Both placement rows in one folded line, in the section and in the findings.
        for lines in (doc.changes[0].lines, analysis.findings.lines):
            placed = [line for line in lines if "likely code placement, not the code" in line]
            self.assertEqual(placed, ["  - 2 rows differ in time with every count equal (likely code placement, not "
                                      "the code): 0.80 of the time before, the largest `strcpy+strcat` (test1 set 1, "
                                      "gcc) 0.80"])
        record = report_json.document(analysis)["changes"][0]["rows"]
        self.assertEqual({(r["technique"], r["layout"]) for r in record if r["technique"] in (LAYOUT[1], SLOWER[1])},
                         {(LAYOUT[1], True), (SLOWER[1], False)})

    def test_what_is_and_is_not_layout(self):
        equal, more = fail_on.Change(210.0, 210.0), fail_on.Change(210.0, 211.0)
        for verdict, counts, expected in (
                ("faster", {"instructions": equal, "cycles": equal, "allocations": equal}, True),
                ("slower", {"instructions": equal}, True),
                ("same", {"instructions": equal}, False),
                ("too noisy", {"instructions": equal}, False),
                ("slower", {"instructions": equal, "allocations": more}, False),
                ("slower", {"instructions": fail_on.Change(None, 210.0)}, False),
                ("slower", {"allocations": equal}, False),  # the instructions not counted: nothing to say
                ("slower", {}, False)):
            with self.subTest(verdict=verdict, counts=counts):
                self.assertEqual(changes.layout(verdict, counts), expected)


class RowWords(unittest.TestCase):
    def test_a_row_without_a_time_verdict_claims_no_time_difference(self):
        more = {"instructions": fail_on.Change(210.0, 300.0)}
        for verdict, expected in ((None, "no time verdict (not timed on both sides)"),
                                  ("too noisy", "no time verdict (too noisy)"),
                                  ("same", "no time difference beyond the noise")):
            with self.subTest(verdict):
                row = types.SimpleNamespace(technique="mine", program="test1", input_set=0, after="gcc",
                                            before="gcc@HEAD", side=None, verdict=verdict, ratio=1.0, layout=False,
                                            counts=more, counts_changed={"instructions"})
                self.assertEqual(findings.change_row_text(row),
                                 f"`mine` (test1 set 0, gcc): {expected}, +90 instructions")


if __name__ == "__main__":
    unittest.main()
