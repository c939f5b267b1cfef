"""The callgrind reader and the per-line counts made from it."""
import unittest

import support
from strbench.data import callees
from strbench.measure import callgrind, counts

HEADER = "version: 1\ncreator: callgrind-3.19.0\nevents: Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw\n"


def part(number, summary, body="", trigger="--dump-before=PerfCnt_getTick()"):
    return f"part: {number}\ndesc: Trigger: {trigger}\nsummary: {summary}\n{body}\ntotals: {summary}\n"


class Recorded(unittest.TestCase):
    """test3 -c3 of the gcc build, dumped before every tick reading (collected inside test_all only,
    to keep the file small)."""

    def setUp(self):
        self.dump = callgrind.parse(support.data("gcc-test3-c3.callgrind").decode())

    def test_parts_and_totals(self):
        self.assertEqual(self.dump.version, "callgrind-3.19.0")
        self.assertEqual(self.dump.command, "build/gcc/bin/test3 -c3")
        self.assertEqual([p.number for p in self.dump.parts], list(range(1, 8)))
        self.assertEqual([p.trigger for p in self.dump.parts],
                         ["--dump-before=PerfCnt_getTick()"] * 6 + ["Program termination"])
        # "summary: 76 22 15": the six trailing zeros are left out of the file.
        self.assertEqual(self.dump.parts[4].totals, dict(zip(callgrind.CACHE_EVENTS, [76, 22, 15] + [0] * 6)))
        self.assertEqual(self.dump.parts[1].event("Ir"), 8623)

    def test_batches_and_their_allocations(self):
        # Three batches of three lines: sprintf and CharAryStream allocate nothing, the stringstream
        # batch once per line and once more for its first call's warm-up.
        batches = counts.batches(self.dump, 3)
        self.assertEqual([b.number for b in batches], [2, 4, 6])
        self.assertEqual([b.allocations for b in batches], [0, 0, 4])
        self.assertRaisesRegex(counts.CountError, "7 callgrind parts, not 9 for 4 batches", counts.batches,
                               self.dump, 4)

    def test_self_costs_sum_to_each_part(self):
        for p in self.dump.parts:
            self.assertEqual(sum(p.functions.values()), p.event("Ir"), p.number)
        # The stream batch: its insertions in the stream machinery, its digits in num_put, nothing unnamed
        # but libstdc++'s local symbols.
        split = callees.split(counts.batches(self.dump, 3)[2].functions)
        self.assertEqual(sum(split.values()), 18175)
        self.assertGreater(split["stream"], 0)
        self.assertGreater(split["number"], 0)


class Synthetic(unittest.TestCase):
    def test_a_calls_cost_is_its_callees_not_the_callers(self):
        body = ("ob=(1) /bin/test1\nfn=(1) test_mine(char const*)\n3 10\ncfn=(2) strlen\ncalls=2 0\n4 100\n5 1\n"
                "ob=(2) /lib/libc.so.6\nfn=(2)\n0 100\n")
        dump = callgrind.parse(HEADER + part(1, "211", body))
        self.assertEqual(dump.parts[0].functions, {("/bin/test1", "test_mine(char const*)"): 11,
                                                   ("/lib/libc.so.6", "strlen"): 100})

    def test_positions_before_the_counts(self):
        # An address and a line before each cost line's counts: "+2 * 5" is 5 instructions.
        dump = callgrind.parse(HEADER + "positions: instr line\n" + part(1, "12", "fn=(1) f\n0x10 3 7\n+2 * 5\n"))
        self.assertEqual(dump.parts[0].functions, {(None, "f"): 12})

    def test_allocations_count_each_allocation_once(self):
        body = ("fn=(1) caller\ncfn=(2) operator new(unsigned long)\ncalls=5 0\n0 10\n"
                "fn=(2)\ncfn=(3) malloc\ncalls=5 0\n0 10\n"
                "fn=(3)\ncfn=(4) _int_malloc\ncalls=5 0\n0 10\n"
                "fn=(5) realloc\ncfn=(3)\ncalls=2 0\n0 4\n"  # realloc of a null pointer calls malloc
                "fn=(1)\ncfn=(5)\ncalls=2 0\n0 4\ncfn=(6) calloc'2\ncalls=1 0\n0 1\n")
        dump = callgrind.parse(HEADER + part(1, "100", body) + part(2, "7", "fn=(1)\ncfn=(3)\ncalls=3 0\n0 3\n"))
        # Names are compressed once for the whole file: part 2 names malloc by its number alone.
        self.assertEqual([p.allocations for p in dump.parts], [5 + 2 + 1, 3])

    def test_errors(self):
        for why, text, message in (("no part", "version: 1\n", "no part"),
                                   ("summary first", "part: 1\nsummary: 1 2\n", "before the events"),
                                   ("too many counts", HEADER + part(1, "1 2 3 4 5 6 7 8 9 10"), "10 counts"),
                                   ("a word", HEADER + part(1, "1 x"), "not a list of counts"),
                                   ("no summary", HEADER + "part: 1\n", "part 1 has no summary")):
            with self.subTest(why):
                self.assertRaisesRegex(callgrind.CallgrindError, message, callgrind.parse, text)

    def test_estimated_cycles(self):
        # L1 hits + 5 x LL hits + 35 x RAM accesses.
        for totals, cycles in (
                ({"Ir": 1000, "Dr": 300, "Dw": 200, "I1mr": 0, "D1mr": 0, "D1mw": 0, "ILmr": 0, "DLmr": 0,
                  "DLmw": 0}, 1500),
                # 1500 accesses, 60 L1 misses of which 10 go to RAM: 1440 + 5 x 50 + 35 x 10.
                ({"Ir": 1000, "Dr": 300, "Dw": 200, "I1mr": 20, "D1mr": 30, "D1mw": 10, "ILmr": 5, "DLmr": 4,
                  "DLmw": 1}, 1440 + 250 + 350),
                ({"Ir": 1000}, None)):  # without the cache simulation
            with self.subTest(totals):
                self.assertEqual(callgrind.estimated_cycles(totals), cycles)


if __name__ == "__main__":
    unittest.main()
