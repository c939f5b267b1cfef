"""The report's document: the tables in the order of trust, the twin apart, the raw times last, a
spread that cannot be read as a change."""
import unittest

import support
from strbench.analysis import changes, table
from strbench.report import document
from test_changes import CHANGED, recorded, slowed, with_ref

ORDER = ["against-baseline", "against-reference", "noise", "instructions", "estimated-cycles", "allocations",
         "raw-times"]


def doc_of(*names, **choices):
    return document.build(support.analysed(*names, **choices))


def column(t, label):
    i = [c.label for c in t.columns].index(label)
    return [row[i] for row in t.rows]


class Order(unittest.TestCase):
    def test_paired_first_raw_times_last(self):
        doc = doc_of("results-twin.json")
        self.assertEqual([t.id for t in doc.tables], ORDER)
        self.assertIn("Raw times", doc.tables[-1].title)
        ids = [t.id for t in doc.tables] + [doc.configurations.id]
        self.assertEqual(len(ids), len(set(ids)))

    def test_the_twin_is_the_noise_not_a_configuration(self):
        doc = doc_of("results-twin.json")
        headers = {t.id: [c.label for c in t.columns[3:]] for t in doc.tables}
        self.assertEqual(headers["against-baseline"], ["gcc /sprintf", "clang /sprintf"])
        self.assertEqual(headers["against-reference"], ["clang /gcc"])
        self.assertEqual(headers["noise"], ["gcc twin /gcc"])
        # Against its original even when the reference is another column.
        doc = doc_of("results-twin.json", reference="clang")
        headers = {t.id: [c.label for c in t.columns[3:]] for t in doc.tables}
        self.assertEqual((headers["against-reference"], headers["noise"]), (["gcc /clang"], ["gcc twin /gcc"]))
        verdicts = {c.verdict for c in column(next(t for t in doc.tables if t.id == "noise"), "gcc twin /gcc")}
        self.assertEqual(verdicts, {"same"})

    def test_kinds_choose_the_tables(self):
        cases = [(("time",), ["raw-times"]), (("relative", "allocations"), ["against-baseline", "allocations"]),
                 (("ratio", "instructions"), ["against-reference", "noise", "instructions"])]
        for kinds, ids in cases:
            with self.subTest(kinds):
                self.assertEqual([t.id for t in doc_of("results-twin.json", kinds=kinds).tables], ids)

    def test_the_key_columns_name_each_row(self):
        # A text report splits a wide table into parts that repeat its key columns: they must tell the rows
        # apart, or a part's rows could not be matched with the others'.
        for name, analysis in (("twin", support.analysed("results-twin.json")),
                               ("test5", support.analysed("results-test5.json")),
                               ("against", support.analysed(support.against_run())),
                               ("two hosts", support.two_hosts())):
            doc = document.build(analysis)
            for t in doc.tables + (doc.configurations,):
                with self.subTest(name, table=t.id):
                    keyed = t.columns[:len(document.KEY_COLUMNS)] == document.KEY_COLUMNS
                    keys = t.keys if t.keys is not None else len(document.KEY_COLUMNS) if keyed else None
                    if keys is None:
                        continue
                    names = [tuple(c.text for c in row[:keys]) for row in t.rows]
                    self.assertEqual(len(names), len(set(names)))


class Cells(unittest.TestCase):
    def setUp(self):
        analysis = support.analysed("results-twin.json")
        self.table = analysis.table
        self.doc = document.build(analysis)
        self.tables = {t.id: t for t in self.doc.tables}

    def test_paired_cells_carry_verdict_interval_and_key(self):
        row = next(r for r in self.table.rows if (r.technique, r.input_set) == ("strcpy+strcat", 0))
        c = row.cells[1].ratio_comparison
        t = self.tables["against-reference"]
        cell = next(r for r in t.rows if (r[1].text, r[2].text) == ("strcpy+strcat", "0"))[3]
        # Twelve rounds whose cell sees only 55 %: its "same" gives way to the reason and the cell's own figure.
        self.assertEqual((c.verdict, round(c.sees, 2)), ("too noisy", 0.55))
        self.assertEqual(cell.text, f"{c.median:.2f} ({c.low:.2f}-{c.high:.2f}) too noisy: sees 55 %")
        self.assertEqual((cell.key, cell.verdict), (c.median, c.verdict))
        self.assertIn(f"95% interval {c.low:.3f}-{c.high:.3f}", cell.interval)

    def test_the_spread_names_the_other_figure(self):
        row = next(r for r in self.table.rows if (r.technique, r.input_set) == ("sprintf", 0))
        s = row.cells[0].summary
        cell = column(self.tables["raw-times"], "gcc")[0]
        self.assertEqual(cell.text, f"{s.min:.0f} (median {s.median:.0f}) !")
        self.assertEqual(cell.key, s.min)
        median = doc_of("results-twin.json", stat="median")
        self.assertEqual(column(median.tables[-1], "gcc")[0].text, f"{s.median:.0f} (min {s.min:.0f}) !")
        for t in (self.tables["raw-times"], median.tables[-1]):
            for row in t.rows:
                for c in row[3:]:
                    self.assertNotIn("%", c.text)
                    self.assertNotIn("+", c.text)

    def test_counts_and_missing_rows(self):
        t = self.tables["allocations"]
        cstring = [r for r in t.rows if r[1].text == "WTL::CString (+)"]
        self.assertEqual([(r[3].text, r[4].text) for r in cstring], [("", "5"), ("", "5")])
        self.assertEqual([c.label for c in t.columns[3:]], ["gcc", "clang"])


class HoverTexts(unittest.TestCase):
    """Each table's hover text names the statistic its figure and its p are: the sign test's p of the
    paired tables, the Benjamini-Hochberg q of the rows against REF, the Hodges-Lehmann shift and Holm's
    Mann-Whitney p of the rows across files."""

    @staticmethod
    def cells(doc, table_id):
        t = next(t for t in doc.tables if t.id == table_id)
        return {(row[0].text, row[1].text, int(row[2].text), row[3].text): row for row in t.rows}

    def test_the_paired_tables_give_the_sign_tests_p(self):
        analysis = support.analysed("results-twin.json")
        doc = document.build(analysis)
        row = next(r for r in analysis.table.rows if (r.technique, r.input_set) == ("strcpy+strcat", 0))
        for table_id, c, index in (("against-baseline", row.cells[0].relative_comparison, 3),
                                   ("against-reference", row.cells[1].ratio_comparison, 3),
                                   ("noise", row.cells[2].twin_comparison, 3)):
            with self.subTest(table_id):
                cell = next(r for r in next(t for t in doc.tables if t.id == table_id).rows
                            if (r[1].text, r[2].text) == ("strcpy+strcat", "0"))[index]
                self.assertEqual(cell.interval, f"median {c.median:.3f}, 95% interval {c.low:.3f}-{c.high:.3f}, "
                                                f"sign test p = {c.p:.2g}, {c.rounds} rounds")

    def test_against_ref_the_q_value_the_verdict_was_judged_on(self):
        analysis = support.analysed(table.Run("ref.json", with_ref(recorded())))
        (found,) = analysis.changes
        self.assertEqual(found.kind, changes.AGAINST_REF)
        r = next(r for r in found.rows if (r.program, r.technique, r.input_set) == (*CHANGED, 0))
        self.assertGreater(r.q, r.p)  # corrected over the table's rows
        cell = self.cells(document.build(analysis), "against-ref")["test1", CHANGED[1], 0, "gcc"][4]
        self.assertEqual(cell.interval, f"median {r.ratio:.3f}, 95% interval {r.low:.3f}-{r.high:.3f}, "
                                        f"sign test p = {r.p:.2g}, Benjamini-Hochberg q = {r.q:.2g} over the table, "
                                        f"{r.rounds} rounds")

    def test_across_files_the_hodges_lehmann_shift_and_holms_p(self):
        analysis = support.analysed(table.Run("before.json", recorded()),
                                    table.Run("after.json", dict(slowed(recorded()), label="change")))
        (found,) = analysis.changes
        self.assertEqual(found.kind, changes.ACROSS_FILES)
        r = next(r for r in found.rows if (r.after, r.program, r.technique, r.input_set) == ("change gcc", *CHANGED, 0))
        cell = self.cells(document.build(analysis), "across-files-2")["test1", CHANGED[1], 0, "change gcc"][4]
        self.assertEqual(cell.interval, f"Hodges-Lehmann shift {r.ratio:.3f} of the ratio to sprintf, 95% interval "
                                        f"{r.low:.3f}-{r.high:.3f}, Mann-Whitney p = {r.p:.2g} after Holm's "
                                        "correction over the table, 12 and 12 rounds")


class NoiseLines(unittest.TestCase):
    """The noise line, the legend's method line and the position warning, from recorded results files."""

    def test_a_recorded_twin(self):
        analysis = support.analysed("results-twin.json")
        t, doc = analysis.table, document.build(analysis)
        held, noise = t.noise[1].held_out, t.noise[1]
        measured, why, surprise, position = doc.noise
        self.assertTrue(measured.startswith("**measured noise** 18%: gcc twin against gcc"), measured)
        self.assertIn(f"held out, each half of the rounds judged with the floor of the other: {held.sign} of "
                      f"{held.judged} cell halves called different by the sign test ({held.expected:.1f} expected "
                      f"from its exact size), {held.floor} with the floor, {held.table} table-wide; this run tells "
                      f"apart differences of {100 * noise.detectable:.1f}% or more (the median over 30 cells",
                      measured)
        # Twelve rounds that see only 60 %: no verdict of same, and what would help: 36.3 times the 1.1 s measured.
        self.assertRegex(why, r"^\*\*no verdict of same \(too noisy\): the detectable difference, 60\.3 %, is above "
                              r"the 10 % a verdict of same needs; what would help: a --budget of about 40 s")
        # 9 alarms of 60 halves where the sign test's size at 6 rounds a half expects 1.7.
        self.assertIn("held-out false alarms beyond chance", surprise)
        self.assertIn("no run order, so a position effect cannot be checked", position)
        (method,) = [line for line in doc.legend if "Benjamini-Hochberg" in line]
        self.assertIn("(58 against sprintf, 30 against gcc, 30 of the twin)", method)
        self.assertIn("at most 5 %", method)
        # Without the paired kinds there are no verdicts to name.
        self.assertFalse([line for line in doc_of("results-twin.json", kinds=("time",)).legend
                          if "Benjamini-Hochberg" in line])

    def test_no_twin(self):
        doc = doc_of("results-hostA.json", "results-hostB.json")
        self.assertEqual(doc.noise, tuple(line for n in (1, 2) for line in (
            f"run {n}: **no twin ran: the smallest difference this run can see is not known**, nor how often its "
            "verdicts are false alarms",
            f"run {n}: **no verdict of same (too few rounds): 3 rounds cannot reject no difference; what would help: "
            "6 rounds at least, where 3 ran: --repetitions 6 or more, about 5 s at this run's pace**")))

    def test_the_position_warning_leads_the_hints(self):
        for effect, warned in ((1.0, False), (1.1, True)):
            with self.subTest(effect=effect):
                doc = doc_of(support.with_orders(support.DEFAULT_TEST4, effect))
                (position,) = [line for line in doc.noise if line.startswith("**position check**")]
                warnings = [h for h in doc.hints if "position effect" in h]
                if warned:
                    self.assertTrue(position.startswith("**position check**: position effect: gcc twin against gcc"))
                    self.assertEqual(len(warnings), 1)
                    self.assertEqual(doc.hints[0], warnings[0])
                else:
                    self.assertRegex(position, r"^\*\*position check\*\*: no position effect, gcc twin against "
                                               r"gcc 1\.\d{3} when it ran before it \(32 rounds\), 1\.\d{3} after "
                                               r"it \(32 rounds\)")
                    self.assertEqual(warnings, [])


if __name__ == "__main__":
    unittest.main()
