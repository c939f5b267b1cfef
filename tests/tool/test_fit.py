"""The length sweep's fits on synthetic data: the count lines and their bends, the time line round by
round under drift, the crossings and the cheapest technique, the summary's rows."""
import random
import statistics
import unittest

import support  # noqa: F401 (the package on sys.path)
from strbench.stats import fit, paired

LENGTHS = [8, 32, 128, 512, 1000]


def line(fixed, per_byte, lengths=LENGTHS):
    return [fixed + per_byte * x for x in lengths]


def technique(name, fixed, per_byte, rounds=15, scales=None, counts=None, configuration="gcc"):
    """A TechniqueFit whose time follows the line in every round, round r scaled by scales[r]."""
    scales = scales or [1.0] * rounds
    values = [[s * v for s in scales] for v in line(fixed, per_byte)]
    return fit.fit_technique(configuration, name, LENGTHS, values, counts)


class CountLines(unittest.TestCase):
    def test_exact_lines_give_back_their_costs(self):
        # fixed, per byte: instructions, estimated cycles, allocations (none, one per call, one per 100 bytes)
        for fixed, per_byte in ((812.0, 2.75), (40000.0, 31.5), (0.0, 0.0), (1.0, 0.0), (1.0, 0.01)):
            with self.subTest(fixed=fixed, per_byte=per_byte):
                f = fit.fit_counts(LENGTHS, line(fixed, per_byte))
                self.assertAlmostEqual(f.fixed, fixed, places=6)
                self.assertAlmostEqual(f.per_byte, per_byte, places=9)
                self.assertLess(f.residual, 1e-9)
                self.assertIs(f.linear, True)
                self.assertIsNone(f.bend)
                self.assertEqual(f.shape(), "linear")
                self.assertAlmostEqual(f.at(300), fixed + 300 * per_byte, places=6)

    def test_tolerance(self):
        wobble = [1.004, 0.995, 1.006, 0.996, 1.003]  # within 1 % of the line everywhere
        near = [v * w for v, w in zip(line(900.0, 3.0), wobble)]
        self.assertIs(fit.fit_counts(LENGTHS, near).linear, True)
        off = line(900.0, 3.0)
        off[1] *= 1.03  # one short line 3 % off: the weights keep the long ones from hiding it
        f = fit.fit_counts(LENGTHS, off)
        self.assertIs(f.linear, False)
        self.assertGreater(f.residual, 0.01)
        self.assertIs(fit.fit_counts(LENGTHS, off, tolerance=0.05).linear, True)

    def test_a_step_is_flagged_where_it_is(self):
        instructions = line(500.0, 2.0)
        # values, the last length on the first line, the first on the second
        cases = [
            ([0, 1, 1, 1, 1], 8, 32),  # allocates once the text leaves the small-string buffer
            ([0, 0, 0, 1, 1], 128, 512),  # allocates past a reserved size
            ([0, 0, 0, 0, 1], 512, 1000),
            ([v + (300 if x >= 128 else 0) for v, x in zip(instructions, LENGTHS)], 32, 128),
            ([v + (300 if x >= 512 else 0) for v, x in zip(instructions, LENGTHS)], 128, 512),
            # copies in steps: two bytes per byte up to 128, then four; the kink is at 128 itself
            ([500 + 2 * min(x, 128) + 4 * max(0, x - 128) for x in LENGTHS], 32, 128),
        ]
        for values, after, at in cases:
            with self.subTest(values=values):
                f = fit.fit_counts(LENGTHS, values)
                self.assertIs(f.linear, False)
                self.assertIsNotNone(f.bend)
                self.assertEqual((f.bend.after, f.bend.at), (after, at))
                self.assertLessEqual(f.bend.residual, fit.TOLERANCE)
                self.assertEqual(f.shape(), f"bends at {at} bytes")
        step = fit.fit_counts(LENGTHS, cases[4][0])
        for (fixed, per_byte), expected in zip((step.bend.first, step.bend.second), ((500.0, 2.0), (800.0, 2.0))):
            self.assertAlmostEqual(fixed, expected[0], places=6)
            self.assertAlmostEqual(per_byte, expected[1], places=9)

    def test_a_curve_has_no_bend(self):
        f = fit.fit_counts(LENGTHS, [1000 + x * x / 10 for x in LENGTHS])
        self.assertIs(f.linear, False)
        self.assertIsNone(f.bend)
        self.assertRegex(f.shape(), r"^not linear \(off by [0-9.]+ %\)$")

    def test_degenerate_inputs(self):
        self.assertIsNone(fit.fit_counts([], []))
        self.assertIsNone(fit.fit_counts([8], [100]))
        self.assertIsNone(fit.fit_counts(LENGTHS, [None, None, None, 700, None]))
        self.assertIsNone(fit.fit_counts([8, 8, 8], [1, 2, 3]))  # one length, nothing to fit
        two = fit.fit_counts(LENGTHS, [None, 164, None, None, 2100])
        self.assertAlmostEqual(two.per_byte, 2.0)
        self.assertIsNone(two.linear)
        self.assertEqual(two.shape(), "2 lengths")
        # Three lengths can be judged, but two lines always fit three points: no bend is placed.
        three = fit.fit_counts([8, 128, 1000], [0, 0, 1])
        self.assertEqual((three.linear, three.bend), (False, None))
        # Missing points drop out; the order of the lengths does not matter.
        gaps = fit.fit_counts([1000, 8, 512, 32, 128], [3000, None, 1536, 96, None])
        self.assertEqual(gaps.lengths, (32.0, 512.0, 1000.0))
        self.assertAlmostEqual(gaps.per_byte, 3.0)
        self.assertIs(gaps.linear, True)
        for lengths, values in (([8, 32], [1]), ([8, -1], [1, 2]), ([8, "32"], [1, 2]), ([8, float("inf")], [1, 2])):
            with self.subTest(lengths=lengths, values=values):
                self.assertRaises(fit.FitError, fit.fit_counts, lengths, values)


class TimeLines(unittest.TestCase):
    def test_drift_from_round_to_round_stays_out_of_the_line(self):
        generator = random.Random(18)
        scales = [generator.uniform(0.5, 2.0) for _ in range(21)]  # the machine's speed, round by round
        t = technique("sprintf", 120.0, 0.35, scales=scales).time
        middle = statistics.median(scales)
        low, high = paired.median_interval(scales)
        self.assertEqual((t.rounds, t.skipped), (21, 0))
        self.assertAlmostEqual(t.fixed, 120.0 * middle, places=6)
        self.assertAlmostEqual(t.per_byte, 0.35 * middle, places=9)
        for (got_low, got_high), value in ((t.fixed_interval, 120.0), (t.per_byte_interval, 0.35)):
            self.assertAlmostEqual(got_low, value * low, places=6)
            self.assertAlmostEqual(got_high, value * high, places=6)
        self.assertLess(t.residual, 1e-9)
        # Each round alone has the true shape; a line through the medians of each length would not.
        _, lines, _ = fit.round_lines(LENGTHS, [[s * v for s in scales] for v in line(120.0, 0.35)])
        for fixed, per_byte, _ in lines:
            self.assertAlmostEqual(per_byte / fixed, 0.35 / 120.0, places=12)

    def test_missing_values(self):
        values = [[100.0 + x] * 8 for x in LENGTHS]
        values[2][3] = None  # a round missing one length
        values[4] = values[4][:6]  # the longest line measured in 6 rounds only
        t = fit.fit_time(LENGTHS, values)
        self.assertEqual((t.rounds, t.skipped), (5, 3))
        self.assertAlmostEqual(t.fixed, 100.0)
        self.assertIsNone(t.fixed_interval)  # 5 rounds are too few for a 95 % interval
        # A length without any value drops out, and the rounds are fitted on the others.
        values = [[100.0 + x] * 8 for x in LENGTHS]
        values[0] = None
        values[1] = [None] * 8
        t = fit.fit_time(LENGTHS, values)
        self.assertEqual((t.lengths, t.rounds), ((128.0, 512.0, 1000.0), 8))
        self.assertAlmostEqual(t.per_byte, 1.0)
        for values in ([[100.0] * 8, None, None, None, None], [[]] * 5, [None] * 5,
                       [[100.0, None], [None, 120.0], None, None, None]):
            with self.subTest(values=values):
                self.assertIsNone(fit.fit_time(LENGTHS, values))
        self.assertRaises(fit.FitError, fit.fit_time, LENGTHS, [[1.0]] * 4)


class Crossings(unittest.TestCase):
    def setUp(self):
        generator = random.Random(5)
        # The same drift in every technique of a round, as the interleaved rounds measure them.
        self.scales = [generator.uniform(0.6, 1.8) for _ in range(15)]
        counts = {"sprintf": (1000.0, 3.0), "std::string (+)": (400.0, 4.0), "to_chars+memcpy": (100.0, 5.0)}
        self.fits = [technique(name, fixed, per_byte, scales=self.scales,
                               counts=[{"instructions": v, "allocations": 0} for v in line(*counts[name])])
                     for name, fixed, per_byte in (("sprintf", 300.0, 0.2), ("std::string (+)", 100.0, 1.0),
                                                   ("to_chars+memcpy", 50.0, 1.5))]

    def test_two_lines_cross_where_they_meet(self):
        sprintf, string, _ = self.fits
        for metric, length in (("time", 250.0), ("instructions", 600.0)):
            with self.subTest(metric):
                for first, second in ((sprintf, string), (string, sprintf)):  # either order
                    c = fit.crossing(first, second, metric)
                    self.assertAlmostEqual(c.length, length, places=6)
                    self.assertEqual((c.overtaken, c.overtaker, c.confirmed), ("std::string (+)", "sprintf", True))

    def test_lines_that_do_not_cross_inside_the_sweep(self):
        sprintf = self.fits[0]
        for name, fixed, per_byte in (("parallel", 100.0, 0.2), ("crosses past 1000", 100.0, 0.3),
                                      ("crosses before 8", 310.0, 1.0), ("meets at 1000", 100.0, 0.4)):
            with self.subTest(name):
                self.assertIsNone(fit.crossing(sprintf, technique(name, fixed, per_byte, scales=self.scales)))
        self.assertIsNone(fit.crossing(sprintf, fit.fit_technique("gcc", "none", LENGTHS, [None] * 5)))
        self.assertIsNone(fit.crossing(sprintf, self.fits[1], "estimated_cycles"))  # not counted

    def test_measured_points_that_disagree_with_the_lines(self):
        flat = fit.fit_technique("gcc", "flat", LENGTHS, [None] * 5, [{"instructions": 1000.0}] * 5)
        growing = line(500.0, 1.0)
        growing[2] = 1100.0  # above flat at 128, although its line is below there
        steep = fit.fit_technique("gcc", "steep", LENGTHS, [None] * 5, [{"instructions": v} for v in growing])
        c = fit.crossing(flat, steep, "instructions")
        self.assertTrue(128 < c.length < 1000, c.length)
        self.assertEqual((c.overtaken, c.overtaker, c.confirmed), ("steep", "flat", False))

    def test_every_pair_against_one_and_the_cheapest(self):
        pairs = [(c.overtaken, c.overtaker, round(c.length)) for c in fit.crossings(self.fits)]
        self.assertEqual(pairs, [("to_chars+memcpy", "std::string (+)", 100),
                                 ("to_chars+memcpy", "sprintf", 192), ("std::string (+)", "sprintf", 250)])
        against = [(c.overtaken, c.overtaker) for c in fit.crossings(self.fits, against="std::string (+)")]
        self.assertEqual(against, [("to_chars+memcpy", "std::string (+)"), ("std::string (+)", "sprintf")])
        cheapest = fit.cheapest(self.fits)
        self.assertEqual(cheapest.first, "to_chars+memcpy")
        self.assertEqual([(c.overtaken, c.overtaker, round(c.length)) for c in cheapest.changes],
                         [("to_chars+memcpy", "std::string (+)", 100), ("std::string (+)", "sprintf", 250)])
        # In instructions to_chars+memcpy is the cheapest up to 300 bytes, then std::string (+) to 600.
        counted = fit.cheapest(self.fits, "instructions")
        self.assertEqual([(c.overtaker, round(c.length)) for c in counted.changes],
                         [("std::string (+)", 300), ("sprintf", 600)])
        self.assertEqual(fit.cheapest([]).first, None)
        self.assertEqual(fit.cheapest(self.fits[:1]).changes, ())

    def test_the_crossings_of_the_counts(self):
        found = [(c.configuration, c.metric, c.overtaken, c.overtaker, round(c.length, 6), c.confirmed)
                 for c in fit.crossings(self.fits, "instructions")]
        self.assertEqual(found, [("gcc", "instructions", "to_chars+memcpy", "std::string (+)", 300.0, True),
                                 ("gcc", "instructions", "to_chars+memcpy", "sprintf", 450.0, True),
                                 ("gcc", "instructions", "std::string (+)", "sprintf", 600.0, True)])


def found_first_change(fits):
    return fit.cheapest(fits).changes[0].length


class WhatTheBandsCarry(unittest.TestCase):
    """A crossing length or a cheapest row is stated only where the lines' bands are apart."""

    def setUp(self):
        generator = random.Random(3)
        self.scales = [generator.uniform(0.97, 1.03) for _ in range(15)]

    def test_crossings(self):
        # first, second (name, fixed, per byte), where the lines cross, the crossing's words
        cases = [
            # within 2 % of each other up to 128 bytes: no length is stated
            (("sprintf", 120.0, 0.02), ("stringstream static", 118.0, 0.03), 200.0, False,
             "tied up to 512 bytes, then sprintf cheaper"),
            # apart at 128 and at 512 bytes
            (("sprintf", 300.0, 0.2), ("std::string (+)", 100.0, 1.2), 200.0, True, "at 200 bytes"),
            # apart on both sides, but tied at the swept length next to the crossing
            (("flat", 100.0, 0.01), ("near", 95.0, 0.02), 500.0, False,
             "near cheaper up to 128 bytes, tied up to 512 bytes, then flat cheaper"),
        ]
        for first, second, length, stated, words in cases:
            with self.subTest(first=first, second=second):
                c = fit.crossing(technique(*first, scales=self.scales), technique(*second, scales=self.scales))
                self.assertAlmostEqual(c.length, length, places=6)
                self.assertEqual((c.stated, c.statement()), (stated, words))

    def test_count_lines_are_apart_beyond_their_residuals(self):
        def counted(name, values):
            return fit.fit_technique("gcc", name, LENGTHS, [None] * 5, [{"instructions": v} for v in values])
        exact = counted("exact", line(1000.0, 0.25))
        c = fit.crossing(exact, counted("steep", line(950.0, 0.5)), "instructions")
        self.assertEqual((round(c.length), c.stated, c.statement()), (200, True, "at 200 bytes"))
        # 5 % off a line at 32 bytes: that line's band is 5 % wide, and the two are tied at 128 and 512
        wobbly = line(950.0, 0.5)
        wobbly[1] *= 1.05
        c = fit.crossing(exact, counted("wobbly", wobbly), "instructions")
        self.assertFalse(c.stated)
        self.assertRegex(c.statement(), r"^(wobbly cheaper up to 8 bytes, )?tied up to (128|512) bytes, then exact "
                                        r"cheaper$")

    def test_the_cheapest_with_ties(self):
        def fits(*lines):
            return [technique(name, fixed, per_byte, scales=self.scales) for name, fixed, per_byte in lines]
        cases = [
            # 0.3 ns of fixed cost apart, well inside both bands, crossing at 25 bytes
            ([("std::string static", 27.8, 0.0292), ("to_chars+memcpy", 28.1, 0.0172)],
             [(("std::string static", "to_chars+memcpy"), 32.0), (("to_chars+memcpy",), 1000.0)]),
            ([("sprintf", 300.0, 0.2), ("std::string (+)", 100.0, 1.2)],
             [(("std::string (+)",), 200.0), (("sprintf",), 1000.0)]),
        ]
        for lines, leads in cases:
            with self.subTest(lines=lines):
                found = fit.cheapest(fits(*lines))
                self.assertEqual([(lead.techniques, round(lead.until or lead.lengths[-1], 6)) for lead in found.leads],
                                 leads)
        # The lines alone would say the first is cheapest up to 25 bytes.
        self.assertAlmostEqual(found_first_change(fits(*cases[0][0])), 25.0, places=6)


class Summary(unittest.TestCase):
    def test_rows(self):
        scales = [0.9, 1.0, 1.1, 0.95, 1.05, 1.0, 1.2, 0.8, 1.0]  # median 1.0, interval 0.9-1.1
        reserved = [{"instructions": v, "estimated_cycles": v + 40, "allocations": a}
                    for v, a in zip(line(640.0, 1.25), [0, 0, 0, 1, 1])]
        fits = [technique("std::string (rsv +=)", 80.0, 0.5, scales=scales, counts=reserved),
                technique("sprintf", 300.0, 0.2, rounds=4),
                fit.fit_technique("mingw", "absl::StrAppend", LENGTHS, [None] * 5)]
        rows = [fit.summary_row(f) for f in fits]
        self.assertEqual(rows[0], ["gcc", "std::string (rsv +=)", "80 (72-88)", "0.5 (0.45-0.55)", "640", "1.25",
                                   "0.00533 / 0.00117", "allocations bends at 512 bytes (one line off by 39 %)"])
        self.assertEqual(rows[1], ["gcc", "sprintf", "300", "0.2", "\u2014", "\u2014", "\u2014", "\u2014"])
        self.assertEqual(rows[2], ["mingw", "absl::StrAppend"] + ["\u2014"] * 6)
        self.assertTrue(all(len(row) == len(fit.SUMMARY_HEADING) for row in rows))

    def test_a_cost_is_not_shown_below_0(self):
        # a nearly flat line whose rounds' slopes scatter around 0: the interval's low bound is below 0
        slopes = [(r - 5) / 10000 for r in range(15)]
        values = [[50.0 + k * (x - 300) for k in slopes] for x in LENGTHS]
        f = fit.fit_technique("gcc", "flat", LENGTHS, values)
        self.assertGreater(f.time.per_byte, 0)
        self.assertLess(f.time.per_byte_interval[0], 0)
        text = fit.summary_row(f)[3]
        self.assertNotIn(" to ", text)
        self.assertRegex(text, r"^[0-9.e-]+ \(0-[0-9.e-]+\)$")

    def test_the_fit_is_told_with_its_largest_residual(self):
        off = line(900.0, 3.0)
        off[1] *= 1.004
        bent = [500 + 2 * min(x, 128) + 4 * max(0, x - 128) for x in LENGTHS]
        # counts per length, the words
        cases = [
            (line(640.0, 1.25), "exact"),
            (off, "linear within 0.25 %"),
            (bent, "instructions bends at 128 bytes (one line off by 17 %)"),
            ([1000 + x * x / 10 for x in LENGTHS], "instructions not linear (off by 77 %)"),
        ]
        for values, words in cases:
            with self.subTest(words):
                f = fit.fit_technique("gcc", "row", LENGTHS, [None] * 5, [{"instructions": v} for v in values])
                self.assertEqual(f.fit_words(), words)
                self.assertEqual(fit.summary_row(f)[-1], words)
        # Counts of one shape are told together, with the larger residual.
        counts = [{"instructions": v, "estimated_cycles": 2 * v + 400} for v in bent]
        f = fit.fit_technique("gcc", "row", LENGTHS, [None] * 5, counts)
        self.assertRegex(f.fit_words(), r"^instructions and cycles bend at 128 bytes \(one line off by up to 17 %\)$")


if __name__ == "__main__":
    unittest.main()
