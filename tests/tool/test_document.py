"""The report's document: the tables in the order of trust, the twin apart, the raw times last, a
spread that cannot be read as a change."""
import unittest

import support
from strbench.report import document
from strbench.analysis import table

ORDER = ["against-baseline", "against-reference", "noise", "instructions", "estimated-cycles", "allocations",
         "raw-times"]


def doc_of(name, **choices):
    return document.from_results(table.build([support.run_of(name)], **choices))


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


class Cells(unittest.TestCase):
    def setUp(self):
        self.table = table.build([support.run_of("results-twin.json")])
        self.doc = document.from_results(self.table)
        self.tables = {t.id: t for t in self.doc.tables}

    def test_paired_cells_carry_verdict_interval_and_key(self):
        row = next(r for r in self.table.rows if (r.technique, r.input_set) == ("strcpy+strcat", 0))
        c = row.cells[1].ratio_comparison
        t = self.tables["against-reference"]
        cell = next(r for r in t.rows if (r[1].text, r[2].text) == ("strcpy+strcat", "0"))[3]
        self.assertEqual(cell.text, f"{c.median:.2f} ({c.low:.2f}-{c.high:.2f}) {c.verdict}")
        self.assertEqual((cell.key, cell.verdict), (c.median, c.verdict))
        self.assertIn(f"95% interval {c.low:.3f}-{c.high:.3f}", cell.interval)

    def test_the_spread_names_the_other_figure(self):
        row = next(r for r in self.table.rows if (r.technique, r.input_set) == ("sprintf", 0))
        s = row.cells[0].summary
        cell = column(self.tables["raw-times"], "gcc")[0]
        self.assertEqual(cell.text, f"{s.min:.0f} (median {s.median:.0f}) !")
        self.assertEqual(cell.key, s.min)
        median = document.from_results(table.build([support.run_of("results-twin.json")], stat="median"))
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


class NoiseLines(unittest.TestCase):
    """The noise line, the legend's method line and the position warning, from recorded results files."""

    def test_a_recorded_twin(self):
        t = table.build([support.run_of("results-twin.json")])
        doc = document.from_results(t)
        held, noise = t.noise[1].held_out, t.noise[1]
        measured, position = doc.noise
        self.assertTrue(measured.startswith("**measured noise** 18%: gcc twin against gcc"), measured)
        self.assertIn(f"held out, each half of the rounds judged with the floor of the other: {held.sign} of "
                      f"{held.judged} cell halves called different by the sign test, {held.floor} with the floor, "
                      f"{held.table} table-wide; this run tells apart differences of "
                      f"{100 * noise.detectable:.1f}% or more", measured)
        self.assertIn("no run order, so a position effect cannot be checked", position)
        (method,) = [line for line in doc.legend if "Benjamini-Hochberg" in line]
        self.assertIn("(58 against sprintf, 30 against gcc, 30 of the twin)", method)
        self.assertIn("at most 5 %", method)
        # Without the paired kinds there are no verdicts to name.
        self.assertFalse([line for line in doc_of("results-twin.json", kinds=("time",)).legend
                          if "Benjamini-Hochberg" in line])

    def test_no_twin(self):
        doc = document.from_results(table.build([support.run_of("results-hostA.json"),
                                                 support.run_of("results-hostB.json")]))
        self.assertEqual(doc.noise, tuple(f"run {n}: **no twin ran: the smallest difference this run can see is not "
                                          "known**, nor how often its verdicts are false alarms" for n in (1, 2)))

    def test_the_position_warning_leads_the_hints(self):
        for effect, warned in ((1.0, False), (1.1, True)):
            with self.subTest(effect=effect):
                doc = document.from_results(table.build([support.with_orders(support.DEFAULT_TEST4, effect)]))
                position = doc.noise[1]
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
