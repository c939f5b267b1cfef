"""The placement variants of a build tree (cmake/placements.cmake) run the instructions of the program:
callgrind's counts per line in each variant counted are the program's, the
allocations exactly, the instructions exactly but where a string function's path follows the alignment
of a literal that another object order moved (glibc's strcat, a few instructions a line), so that
counting one variant stands for all. Also checks that each variant's recipe names a shift of its own
and an order of the program's objects."""
import argparse
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from strbench.build import cmake  # noqa: E402
from strbench.measure import counts  # noqa: E402

OPTS = None

ALIGNED_PATHS = {"strcpy+strcat"}  # the rows whose count may follow the literals' alignment


class Placements(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.configuration = cmake.read_configuration("placements", OPTS.build)
        cls.recipes = cls.configuration.config.get("placements") or []

    def plain(self, bin_dir):
        """The configuration with bin_dir as its programs' folder and no variants of its own."""
        c = self.configuration
        return cmake.BuildTree(c.name, c.build_dir, {**c.config, "bin_dir": bin_dir, "placements": []})

    def test_every_variant_has_its_own_shift_and_an_order_of_the_same_objects(self):
        if not self.recipes:
            self.skipTest("the build has no placement variants")
        shifts = [r["shift"] for r in self.recipes]
        self.assertEqual(len(set(shifts)), len(shifts))
        for program in ("test1", "test5"):
            orders = [tuple(r["order"][program]) for r in self.recipes]
            self.assertEqual({tuple(sorted(o)) for o in orders}, {tuple(sorted(orders[0]))})
            self.assertGreater(len(set(orders)), len(orders) // 2, program)

    def test_callgrind_counts_the_same_in_every_variant(self):
        tool = counts.valgrind()
        if tool is None:
            self.skipTest("valgrind is not installed")
        if not self.recipes:
            self.skipTest("the build has no placement variants")
        chosen = [0, 1, len(self.recipes) // 2, len(self.recipes) - 1]
        for program in OPTS.programs:
            expected = counts.count_program(tool, self.plain(self.configuration.config["bin_dir"]), program)
            self.assertTrue(expected)
            for k in chosen:
                folder = self.recipes[k]["dir"]
                if not os.path.exists(os.path.join(folder, program + self.configuration.config["executable_suffix"])):
                    self.fail(f"variant {k} of {program} is not built (target {program}_placements)")
                with self.subTest(program=program, variant=k, shift=self.recipes[k]["shift"]):
                    got = counts.count_program(tool, self.plain(folder), program)
                    self.assertEqual(sorted(got), sorted(expected))
                    self.assertEqual({key: v.allocations for key, v in got.items()},
                                     {key: v.allocations for key, v in expected.items()})
                    moved = {key: (v.instructions, expected[key].instructions) for key, v in got.items()
                             if v.instructions != expected[key].instructions}
                    # Only glibc's strcat and strcpy take their path by their operands' alignment, which
                    # the object order moves with the string literals: a few instructions of such a row.
                    self.assertLessEqual({technique for technique, _ in moved}, ALIGNED_PATHS, moved)
                    for key, (instructions, before) in moved.items():
                        self.assertLessEqual(abs(instructions - before), 0.05 * before, key)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the build tree")
    parser.add_argument("--programs", default="test1,test2", help="the programs to count, comma-separated")
    OPTS, rest = parser.parse_known_args()
    OPTS.programs = OPTS.programs.split(",")
    unittest.main(argv=[sys.argv[0]] + rest)
