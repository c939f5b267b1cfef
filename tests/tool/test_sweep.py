"""The length sweep in the report: the fits of a recorded test5 run and of exact synthetic data, in the
document's tables, the markdown, HTML and JSON reports, and nothing of it for programs that sweep nothing."""
import copy
import json
import unittest

import support
from strbench.report import document, html as report_html, json as report_json, markdown as report_markdown
from strbench.data import filters, results
from strbench.stats import fit
from strbench.analysis import sweep, table
from support import TEST5_LIBSTDCXX

LENGTHS = (8, 32, 128, 512, 1000)
TEST5_LIBCXX = ["sprintf", "to_chars+memcpy", "std::string (+)", "std::string static", "fmt::format_to",
                "std::format_to_n", "stringstream static", "CharAryStream static"]
TEST5_MINGW = [t for t in TEST5_LIBSTDCXX if t != "absl::StrAppend"]


def recorded(**choices):
    """The analysis of a default run's test5 (16 rounds of gcc, its twin, clang-libcxx and mingw); gcc,
    its twin and clang-libcxx record their lengths, mingw only the note above its columns, as older
    results files do."""
    return support.analysed("results-test5.json", **choices)


def synthetic_data(drift=(1.0, 2.0, 1.5, 1.0, 0.8, 0.9, 1.2, 0.7, 1.0)):
    """One configuration, two techniques with exact lines: sprintf 100 + 0.01 x ns, fast 20 + 0.2 x
    ns (they cross at 80 / 0.19 = 421 bytes), each round scaled by the machine's drift; instructions
    1000 + 0.25 x and 200 + 2 x, one allocation per line for fast. Measurements in no order."""
    rounds = len(drift)
    lines = {"sprintf": (100.0, 0.01, 1000.0, 0.25, 0.0), "fast": (20.0, 0.2, 200.0, 2.0, 1.0)}
    measurements = []
    for technique, (fixed, per_byte, i_fixed, i_per_byte, allocations) in lines.items():
        for s, x in reversed(list(enumerate(LENGTHS))):
            measurements.append({"configuration": "gcc", "program": "test5", "technique": technique, "input_set": s,
                                 "values_ns": [k * (fixed + per_byte * x) for k in drift],
                                 "instructions": i_fixed + i_per_byte * x, "estimated_cycles": i_fixed + i_per_byte * x,
                                 "allocations": allocations})
    entry = {"heading": "*** heading", "note": None, "input_sets": 5, "techniques": list(lines),
             "lengths": list(LENGTHS), "failures": []}
    data = {"format": "strbench-results", "format_version": 2, "context": {"host": "h"}, "count": {"test5": 100},
            "repetitions": rounds, "configurations": [{"name": "gcc", "runs_on": "native", "config": {},
                                                       "programs": {"test5": entry}}],
            "measurements": measurements,
            "counts": {"lines": [50, 550], "configurations": {"gcc": {"status": "measured"}}}}
    return results.validate(data, "synthetic")


def synthetic(data=None):
    return support.analysed(table.Run("synthetic.json", data or synthetic_data()))


def by_id(tables):
    return {t.id: t for t in tables}


class Recorded(unittest.TestCase):
    def test_a_fit_per_configuration_but_the_twin(self):
        [found] = recorded().sweeps
        self.assertEqual((found.program, found.lengths), ("test5", LENGTHS))
        self.assertEqual([(f.configuration, f.technique) for f in found.fits],
                         [("gcc", t) for t in TEST5_LIBSTDCXX] + [("clang-libcxx", t) for t in TEST5_LIBCXX]
                         + [("mingw", t) for t in TEST5_MINGW])
        for f in found.fits:
            with self.subTest(f"{f.configuration} {f.technique}"):
                self.assertEqual(f.lengths, LENGTHS)
                self.assertEqual((f.time.rounds, f.time.skipped), (16, 0))
                self.assertLess(f.time.fixed_interval[0], f.time.fixed)
                self.assertLess(f.time.fixed, f.time.fixed_interval[1])
                # under wine nothing is counted
                self.assertEqual(all(c is None for c in f.count_fits.values()), f.configuration == "mingw")

    def test_the_count_lines_stand_on_each_sets_length(self):
        data = support.load("results-test5.json")
        fits = {(f.configuration, f.technique): f for f in recorded().sweeps[0].fits}
        for m in data["measurements"]:
            if m["configuration"] == "gcc twin" or m.get("instructions") is None:
                continue
            line = fits[m["configuration"], m["technique"]].count_fits["instructions"]
            with self.subTest(f"{m['configuration']} {m['technique']} {m['input_set']}"):
                # within the largest residual of the line, at the set's own length
                off = abs(line.at(LENGTHS[m["input_set"]]) - m["instructions"]) / m["instructions"]
                self.assertLessEqual(off, line.residual + 1e-9)
        libcxx = fits["clang-libcxx", "std::format_to_n"].count_fits["instructions"]
        self.assertTrue(libcxx.linear)
        self.assertGreater(libcxx.per_byte, 10)  # a character at a time
        self.assertEqual(fits["clang-libcxx", "stringstream static"].count_fits["allocations"].linear, False)
        self.assertEqual(fits["gcc", "sprintf"].count_fits["allocations"].shape(), "linear")

    def test_crossings_are_the_baselines(self):
        for baseline in ("sprintf", "stringstream static"):
            with self.subTest(baseline):
                [found] = recorded(baseline=baseline).sweeps
                self.assertTrue(found.crossings)
                for c in found.crossings:
                    self.assertIn(baseline, (c.overtaken, c.overtaker))
                    self.assertTrue(8 < c.length < 1000)
                self.assertEqual([c.metric for c in found.crossings],
                                 sorted((c.metric for c in found.crossings), key=sweep.CROSSING_METRICS.index))
        [found] = recorded().sweeps
        mingw = [(c.overtaker, round(c.length), c.confirmed) for c in found.crossings
                 if c.configuration == "mingw"]
        self.assertIn(("ospanstream static", 36, True), mingw)
        self.assertEqual([x for _, x, _ in mingw], sorted(x for _, x, _ in mingw))

    def test_the_chosen_rows_only(self):
        chosen = filters.make(None, "sprintf|CharAry", ["test5"])
        [found] = recorded(chosen=chosen).sweeps
        self.assertEqual({f.technique for f in found.fits}, {"sprintf", "CharAryStream static"})

    def test_the_document_tables(self):
        tables = by_id(document.build(recorded()).tables)
        summary = tables["sweep-test5"]
        self.assertEqual([c.label for c in summary.columns], fit.SUMMARY_HEADING)
        self.assertEqual(len(summary.rows), 9 + 8 + 8)
        row = summary.rows[0]
        self.assertEqual([c.text for c in row[:2]], ["gcc", "sprintf"])
        self.assertIsInstance(row[2].key, float)  # sorted as a number
        self.assertRegex(row[2].text, r"^[0-9.]+ \([0-9.]+-[0-9.]+\)$")
        self.assertEqual(summary.rows[-1][4].text, fit.NONE)  # mingw: not counted
        crossings = tables["sweep-test5-crossings"]
        found = [tuple(c.text for c in r) for r in crossings.rows]
        # The lines cross at 36 bytes, but they are tied at 32: no length is stated.
        self.assertIn(("mingw", "time", "sprintf and ospanstream static: sprintf cheaper up to 8 bytes, tied up to "
                       "32 bytes, then ospanstream static cheaper", "agree"), found)
        self.assertIn(("mingw", "time", "sprintf is overtaken by fmt::format_to at 61 bytes", "agree"), found)
        cheapest = tables["sweep-test5-cheapest"]
        tied = "to_chars+memcpy up to 512 bytes, then to_chars+memcpy and std::string static tied"
        self.assertEqual([tuple(c.text for c in r) for r in cheapest.rows],
                         [("gcc", tied), ("clang-libcxx", "to_chars+memcpy at every length swept"), ("mingw", tied)])

    def test_the_reports(self):
        t = recorded()
        text = report_markdown.render(t)
        for expected in ("## test5: fixed and per-byte cost", "## test5: where sprintf is overtaken",
                         "input sets by the message's length: 0 = 8 bytes, 1 = 32 bytes, 2 = 128 bytes, 3 = 512 "
                         "bytes, 4 = 1000 bytes",
                         "test5 the message's length: 0 = 8 bytes,"):
            self.assertIn(expected, text)
        legend = document.build(t).legend[-1]
        self.assertTrue(legend.startswith("set: input set; test1 and test4 0 = short line, 1 = long line; test5 "),
                        legend)
        # The rows that bend are told why in the legend; the fit's words give the largest residual.
        bends = [line for line in document.build(t).legend if line.startswith("`bends at N bytes`")]
        self.assertEqual(len(bends), 1)
        for words in ("two lines", "strlen", "memcpy", "loops"):
            self.assertIn(words, bends[0])
        self.assertIn("bends at 512 bytes (one line off by ", text)
        self.assertNotIn("fitted exactly", text)
        self.assertFalse([line for line in document.build(synthetic()).legend if "bends at" in line])
        page = report_html.render(document.build(t))
        for ident in ("sweep-test5", "sweep-test5-crossings", "sweep-test5-cheapest"):
            self.assertIn(f'id="section-{ident}"', page)
        swept = json.loads(report_json.render(t))["sweeps"]
        self.assertEqual(len(swept["fits"]), 25)
        first = swept["fits"][0]
        self.assertEqual((first["column"], first["technique"], first["lengths"]), ("gcc", "sprintf", list(LENGTHS)))
        self.assertEqual(set(first["instructions"]), {"fixed", "per_byte", "residual", "shape"})
        self.assertEqual(len(swept["crossings"]), len(t.sweeps[0].crossings))
        stated = {(c["column"], c["overtaker"]): (c["stated"], c["statement"]) for c in swept["crossings"]}
        self.assertEqual(stated["mingw", "fmt::format_to"], (True, "at 61 bytes"))
        self.assertEqual(stated["mingw", "ospanstream static"],
                         (False, "sprintf cheaper up to 8 bytes, tied up to 32 bytes, then ospanstream static cheaper"))

    def test_programs_without_a_sweep(self):
        t = support.analysed("results-default-test4.json")
        self.assertEqual(t.sweeps, ())
        self.assertFalse([x for x in document.build(t).tables if x.id.startswith("sweep")])
        self.assertNotIn("sweeps", json.loads(report_json.render(t)))
        self.assertEqual(document.build(t).legend[-1],
                         "set: input set; test1 and test4 0 = short line, 1 = long line")
        self.assertNotIn("message's length", report_markdown.render(t))


class Synthetic(unittest.TestCase):
    def test_exact_lines_come_back_through_the_drift(self):
        [found] = synthetic().sweeps
        fits = {f.technique: f for f in found.fits}
        # Round by round, the drift scales fixed and per-byte cost together; the median round is 1.0.
        self.assertAlmostEqual(fits["sprintf"].time.fixed, 100.0)
        self.assertAlmostEqual(fits["sprintf"].time.per_byte, 0.01)
        self.assertAlmostEqual(fits["fast"].count_fits["instructions"].per_byte, 2.0)
        self.assertEqual(fits["fast"].shape(), "linear")
        [c] = [c for c in found.crossings if c.metric == fit.TIME]
        self.assertEqual((c.overtaken, c.overtaker, round(c.length), c.confirmed), ("fast", "sprintf", 421, True))
        tables = by_id(document.build(synthetic()).tables)
        row = tables["sweep-test5"].rows[1]
        self.assertEqual([x.text for x in row[4:7]], ["200", "2", "1 / 0"])

    def test_a_crossing_is_stated_where_the_bands_carry_it(self):
        # drift, the crossings table's rows (metric, crossing), the cheapest
        narrow = (1.0, 1.03, 0.98, 1.0, 0.97, 1.02, 1.01, 0.99)
        counted = ("instructions", "fast is overtaken by sprintf at 457 bytes")
        cases = [
            (narrow, [("time", "fast is overtaken by sprintf at 421 bytes"), counted],
             "fast up to 421 bytes, then sprintf"),
            # The round-to-round drift widens the bands: the lines are tied at 512 bytes.
            (None, [("time", "fast and sprintf: fast cheaper up to 128 bytes, tied up to 512 bytes, then sprintf "
                     "cheaper"), counted], "fast up to 128 bytes, sprintf and fast tied up to 512 bytes, then sprintf"),
            # Five rounds are too few for a band: nothing is apart, in time.
            (narrow[:5], [("time", "fast and sprintf: tied at every length swept"), counted],
             "fast and sprintf tied at every length swept"),
        ]
        for drift, crossings, cheapest in cases:
            with self.subTest(drift=drift):
                data = synthetic_data(drift) if drift else synthetic_data()
                tables = by_id(document.build(synthetic(data)).tables)
                self.assertEqual([tuple(x.text for x in r[1:3]) for r in tables["sweep-test5-crossings"].rows],
                                 crossings)
                self.assertEqual(tables["sweep-test5-cheapest"].rows[0][1].text, cheapest)

    def test_a_round_without_a_value_is_left_out(self):
        data = copy.deepcopy(synthetic_data())
        data["measurements"][0]["values_ns"][2] = None
        [found] = synthetic(data).sweeps
        time = next(f.time for f in found.fits if f.technique == "sprintf")
        self.assertEqual((time.rounds, time.skipped), (8, 1))

    def test_lengths_from_the_note_of_an_older_file(self):
        def lengths(**entry):
            data = synthetic_data()
            found = data["configurations"][0]["programs"]["test5"]
            del found["lengths"]
            found.update(entry)
            data["measurements"] = [m for m in data["measurements"]
                                    if m["program"] != "test5" or m["input_set"] < found.get("input_sets", 5)]
            return results.Results(data).configurations[0].programs["test5"].lengths
        note = "※メッセージ長(バイト) ,           8,          32"
        self.assertEqual(lengths(note=note, input_sets=2), (8, 32))
        self.assertEqual(lengths(note=note, input_sets=2, lengths=[16, 64]), (16, 64))
        self.assertIsNone(lengths(note=note, input_sets=3))
        self.assertIsNone(lengths(note=None))


if __name__ == "__main__":
    unittest.main()
