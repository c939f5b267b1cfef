"""Code placement variants: the runs' rotation over a side's variants (the twin over its own), each
variant's offset from the rounds, the placement margin of a cell and a verdict that has to pass it."""
import contextlib
import filecmp
import io
import json
import os
import re
import shutil
import tempfile
import unittest
from unittest import mock

import fakes
import support
from strbench.build import cmake
from strbench.data import parse, results
from strbench.measure import copies, placement as offsets_of, run
from strbench.stats import paired, placement


def report(*cells):
    """A report of one row, one input set per value."""
    return parse.ProgramReport("heading", 300, None, [parse.Row("sprintf", list(cells))])


def with_placements(fake, variants, twins=0, programs=("test3",)):
    """Gives a FakeBuild's record variants placement variants of its own and twins of the twin's, each
    a copy of the fake's programs in its folder; returns the record's list."""
    recipes = []
    for k in range(variants + twins):
        folder = os.path.join(fake.bin, "placements", f"p{k:02d}")
        os.makedirs(folder)
        for program in programs:
            shutil.copy2(os.path.join(fake.bin, program), folder)
        recipes.append({"dir": folder, "twin": k >= variants, "shift": 272 * k,
                        "order": {p: ["strbench_main", f"{p}_driver"] for p in programs}})
    path = os.path.join(fake.root, fake.preset, cmake.CONFIG_FILE)
    with open(path, encoding="utf-8") as f:
        config = json.load(f)
    with open(path, "w", encoding="utf-8") as f:
        json.dump({**config, "placements": recipes}, f)
    return recipes


class Slower:
    """The fake machine, with the values of the runs of the files under a folder scaled by its factor."""

    def __init__(self, machine, factors):
        self.machine, self.factors = machine, factors
        self.clock = machine.clock

    def execute(self, command, cpu=None, timeout=None, env=None):
        outcome = self.machine.execute(command, cpu, timeout, env)
        factor = self.factors.get(os.path.basename(os.path.dirname(command[-2])), 1.0)
        outcome.stdout = re.sub(rb"\d+\.\d+", lambda m: b"%.6f" % (float(m.group()) * factor), outcome.stdout)
        return outcome


def inodes(paths):
    """{name: [the inode of each of its paths]}: a file made again is another inode."""
    return {name: [os.stat(p).st_ino for p in ps] for name, ps in paths.items()}


class Draws:
    """A stand-in for Rotation's draw: shuffle reverses the sides where the next of reversed says so
    (none left: as they are)."""

    def __init__(self):
        self.reversed = []

    def shuffle(self, sides):
        if self.reversed and self.reversed.pop(0):
            sides.reverse()


class Rotation(unittest.TestCase):
    def test_each_side_runs_the_variants_in_turn_the_twin_and_its_original_copies_of_them(self):
        # Each half of the rounds (the held-out check's: alternate cycles of the run order, two rounds
        # for two configurations; alternate rounds in a run of fewer than two cycles) takes a side's
        # variants in turn on its own, on from where its last round stopped, so that each half meets
        # them all even at one run a round. The twin runs its original's variants, not those an earlier
        # build made for it alone, and both run fresh copies of them, files of their own.
        for repetitions, samples, turns in (
                (3, 6, [0, 1, 2, 3, 0, 1] + [0, 1, 2, 3, 0, 1] + [2, 3, 0, 1, 2, 3]),  # halves 0, 1, 0
                (8, 1, [0, 1, 0, 1, 2, 3, 2, 3])):  # halves 0, 0, 1, 1, 0, 0, 1, 1
            with self.subTest(repetitions=repetitions, samples=samples), tempfile.TemporaryDirectory() as root:
                fake = support.FakeBuild(root)
                recipes = with_placements(fake, 4, twins=4)
                machine = fakes.Machine()
                ran = fakes.run_on(machine, fake, twin=True, count=100, repetitions=repetitions, samples=samples,
                                   programs="test3")
                self.assertEqual(ran.finished.status, 0, ran.log)
                runs = 2 * repetitions * samples
                paths = [os.path.normpath(path) for path in machine.files[-runs:]]
                sides = {"gcc": os.path.join(fake.bin, copies.DIR),
                         "twin": os.path.join(os.path.dirname(fake.bin), run.TWIN_DIR, "bin", copies.DIR)}
                ran_ = {side: [os.path.relpath(p, folder) for p in paths
                               if os.path.dirname(os.path.dirname(p)) == folder] for side, folder in sides.items()}
                self.assertEqual(sum(map(len, ran_.values())), runs, paths)  # no run of the variants themselves
                for side in sides:
                    self.assertEqual(ran_[side], [os.path.join(f"p{k:02d}", "test3") for k in turns], side)
                with open(os.path.join(sides["twin"], "p02", "test3"), "rb") as copy, \
                        open(os.path.join(recipes[2]["dir"], "test3"), "rb") as variant:
                    self.assertEqual(copy.read(), variant.read())
                data = fake.load()
                self.assertEqual(data["configurations"][0]["config"]["placements"], recipes)  # the recipes recorded
                for m in data["measurements"]:
                    self.assertEqual(len(m[results.PLACEMENTS]), 4)

    def test_a_slower_variant_shows_in_its_offset_and_the_margin(self):
        with tempfile.TemporaryDirectory() as root:
            fake = support.FakeBuild(root)
            with_placements(fake, 16)
            machine = Slower(fakes.Machine(), {"p03": 1.2})
            ran = fakes.run_on(machine, fake, count=100, repetitions=4, samples=16, programs="test3")
            self.assertEqual(ran.finished.status, 0, ran.log)
            for m in fake.load()["measurements"]:
                offsets = m[results.PLACEMENTS]
                self.assertAlmostEqual(offsets[3], 1.2, places=2, msg=m["technique"])
                self.assertEqual([round(o, 3) for i, o in enumerate(offsets) if i != 3], [1.0] * 15)
                found = placement.of(offsets)
                self.assertAlmostEqual(found.moves, 0.2, places=2)
                self.assertEqual(found.margin, 0.0)  # one variant of sixteen cannot move the median

    def test_without_all_its_variants_a_side_runs_copies(self):
        with tempfile.TemporaryDirectory() as root:
            fake = support.FakeBuild(root)
            recipes = with_placements(fake, 3)
            os.remove(os.path.join(recipes[1]["dir"], "test3"))
            gcc = cmake.read_configuration("gcc", os.path.join(root, "gcc"))
            rotation = copies.Rotation([(gcc, "test3")])
            rotation.renew()
            chosen = rotation.command(gcc, "test3", 10)[0]
            self.assertEqual(chosen, os.path.join(fake.bin, copies.DIR, "0", "test3"))
            self.assertIsNone(rotation.variant(gcc, "test3"))

    def test_a_twin_whose_copies_cannot_be_made_runs_its_originals_variants(self):
        with tempfile.TemporaryDirectory() as root:
            fake = support.FakeBuild(root)
            recipes = with_placements(fake, 2)
            gcc = cmake.read_configuration("gcc", os.path.join(root, "gcc"))
            twin_bin = os.path.join(root, "twin-bin")
            os.makedirs(twin_bin)
            with open(os.path.join(twin_bin, copies.DIR), "w") as f:
                f.write("in the way")
            twin = cmake.BuildTree("gcc twin", gcc.build_dir, {**gcc.config, "bin_dir": twin_bin, cmake.TWIN_KEY: True})
            rotation = copies.Rotation([(gcc, "test3"), (twin, "test3")])
            with contextlib.redirect_stderr(io.StringIO()) as err:
                rotation.renew()
            self.assertIn("gcc twin test3: runs the variants themselves, copying them failed", err.getvalue())
            self.assertEqual([rotation.command(twin, "test3", 10)[0] for _ in range(2)],
                             [os.path.join(r["dir"], "test3") for r in recipes])
            self.assertEqual([rotation.command(gcc, "test3", 10)[0] for _ in range(2)],
                             [os.path.join(fake.bin, copies.DIR, f"p{k:02d}", "test3") for k in range(2)])

    def sides(self, root, variants, emulator=()):
        """A FakeBuild's gcc with variants placement variants and its twin (copies in a folder of its
        own), both under emulator where given."""
        fake = support.FakeBuild(root)
        recipes = with_placements(fake, variants)
        gcc = cmake.read_configuration("gcc", os.path.join(root, "gcc"))
        gcc = cmake.BuildTree("gcc", gcc.build_dir, {**gcc.config, "emulator": list(emulator)})
        twin_bin = os.path.join(root, "twin-bin")
        twin = cmake.BuildTree("gcc twin", gcc.build_dir, {**gcc.config, "bin_dir": twin_bin, cmake.TWIN_KEY: True})
        return fake, recipes, gcc, twin

    def test_each_round_makes_the_next_files_again_on_every_side_in_a_drawn_order(self):
        # Five variants that lie two rounds each: three made again a round, the same indices on both
        # sides, on from where the last round stopped; each index's sides copied in the order drawn for it.
        with tempfile.TemporaryDirectory() as root:
            _, recipes, gcc, twin = self.sides(root, 5)
            draw = Draws()
            rotation = copies.Rotation([(gcc, "test3"), (twin, "test3")], lifetime=2, draw=draw)
            rotation.renew()
            paths = {c.name: list(rotation.paths[c.name, "test3"]) for c in (gcc, twin)}
            for repetition, renewed, reversed_ in ((0, [], []), (1, [0, 1, 2], [True, False, False]),
                                                   (2, [3, 4, 0], [False, True, True]),
                                                   (3, [1, 2, 3], [True, True, False])):
                with self.subTest(repetition=repetition):
                    before = inodes(paths)
                    draw.reversed = list(reversed_)
                    with mock.patch.object(copies, "copy_into", wraps=copies.copy_into) as made:
                        rotation.turn_over(repetition)
                    after = inodes(paths)
                    for name in paths:
                        self.assertEqual([k for k in range(5) if before[name][k] != after[name][k]], sorted(renewed),
                                         name)
                    folders = [call.args[1] for call in made.call_args_list]
                    first = ["gcc twin" if f.startswith(twin.config["bin_dir"]) else "gcc" for f in folders[0::2]]
                    self.assertEqual(first, ["gcc twin" if r else "gcc" for r in reversed_])
                    self.assertEqual(draw.reversed, [])  # one draw an index
            for name, ps in paths.items():
                for k, path in enumerate(ps):
                    self.assertTrue(filecmp.cmp(path, os.path.join(recipes[k]["dir"], "test3"), shallow=False))
                    self.assertTrue(path.startswith(os.path.join(gcc.config["bin_dir"] if name == "gcc"
                                                                 else twin.config["bin_dir"], copies.DIR)))

    def test_which_sides_run_copies_and_which_copies_are_made_again(self):
        # Native sides run copies of their variants (of their program, eight, without variants) and make
        # a quarter of them again a round, each on its own turn over its files; under an emulator a side
        # runs its variants themselves, a twin and its original copies of them, made once.
        with tempfile.TemporaryDirectory() as root:
            fake = support.FakeBuild(root)
            with_placements(fake, 4)
            gcc = cmake.read_configuration("gcc", os.path.join(root, "gcc"))

            def side(name, emulator=(), twin=False, placements=True):
                config = {**gcc.config, "bin_dir": os.path.join(root, name, "bin"), "emulator": list(emulator),
                          cmake.TWIN_KEY: twin}
                if not placements:
                    config["placements"] = []
                    os.makedirs(config["bin_dir"])
                    shutil.copy2(gcc.program("test3"), config["bin_dir"])
                return cmake.BuildTree(name, os.path.join(root, "wine-build" if twin or name == "wine" else name),
                                       config)  # a twin shares its original's tree

            cells = {"gcc": side("gcc"), "plain": side("plain", placements=False),
                     "wine": side("wine", ["wine"]), "wine twin": side("wine twin", ["wine"], twin=True),
                     "lone wine": side("lone wine", ["wine"])}
            rotation = copies.Rotation([(c, "test3") for c in cells.values()], draw=Draws())
            rotation.renew()
            paths = {name: rotation.paths[name, "test3"] for name in cells}
            expected = (("gcc", True, 4, [[0], [1], [2]]), ("plain", True, 8, [[0, 1], [2, 3], [4, 5]]),
                        ("wine", True, 4, [[], [], []]), ("wine twin", True, 4, [[], [], []]),
                        ("lone wine", False, 4, [[], [], []]))
            for name, copied, count, _ in expected:
                with self.subTest(name):
                    self.assertEqual(len(paths[name]), count)
                    self.assertEqual(all(copies.DIR in p for p in paths[name]), copied)
            for repetition in (1, 2, 3):
                before = inodes(paths)
                rotation.turn_over(repetition)
                after = inodes(paths)
                for name, _, count, renewed in expected:
                    with self.subTest(name, repetition=repetition):
                        self.assertEqual([k for k in range(count) if before[name][k] != after[name][k]],
                                         renewed[repetition - 1])

    def test_files_under_an_emulator_are_not_made_again_nor_a_copy_that_fails(self):
        with tempfile.TemporaryDirectory() as root:
            _, _, wine, wine_twin = self.sides(root, 2, emulator=["wine"])
            rotation = copies.Rotation([(wine, "test3"), (wine_twin, "test3")], lifetime=1)
            rotation.renew()  # a twin and its original run copies under an emulator too
            made = {p: os.stat(p).st_ino for key in rotation.paths for p in rotation.paths[key]}
            self.assertEqual(len(made), 4)
            rotation.turn_over(1)
            self.assertEqual({p: os.stat(p).st_ino for p in made}, made)
        with tempfile.TemporaryDirectory() as root:
            _, _, gcc, twin = self.sides(root, 2)
            rotation = copies.Rotation([(gcc, "test3"), (twin, "test3")], lifetime=2)
            rotation.renew()
            blocked = rotation.paths["gcc", "test3"][0]
            os.remove(blocked)
            os.mkdir(blocked)  # in the way of its copy
            kept = rotation.paths["gcc", "test3"][1]
            inode = os.stat(kept).st_ino
            with contextlib.redirect_stderr(io.StringIO()) as err:
                for repetition in (1, 2, 3):
                    rotation.turn_over(repetition)
            self.assertEqual(err.getvalue().count("gcc test3: keeps the files it has, making one again failed"), 1,
                             err.getvalue())
            self.assertEqual(os.stat(kept).st_ino, inode)  # the side keeps its files from then on
            self.assertEqual(os.listdir(os.path.dirname(blocked)), ["test3"])  # no partial copy left

    def test_counting_takes_the_first_variant(self):
        with tempfile.TemporaryDirectory() as root:
            fake = support.FakeBuild(root)
            recipes = with_placements(fake, 2, twins=2)
            gcc = cmake.read_configuration("gcc", os.path.join(root, "gcc"))
            self.assertEqual(gcc.counted_program("test3"), os.path.join(recipes[0]["dir"], "test3"))
            self.assertEqual([i for i, _ in gcc.placements("test3")], [0, 1])
            twin = cmake.BuildTree("gcc twin", gcc.build_dir, {**gcc.config, cmake.TWIN_KEY: True})
            self.assertEqual([i for i, _ in twin.placements("test3")], [0, 1])  # not an earlier build's own
            self.assertEqual(gcc.placements("test1"), [])  # no recipe names it
            self.assertEqual(gcc.counted_program("test1"), gcc.program("test1"))


class Offsets(unittest.TestCase):
    def test_the_rounds_drift_cancels(self):
        found = offsets_of.Offsets()
        # Variant 1 is 10 % slower than variant 0 in every round; the machine halves its speed in round 2.
        for scale in (1.0, 2.0, 1.0):
            runs = [report(10.0 * scale), report(11.0 * scale), report(10.0 * scale), report(11.0 * scale)]
            found.add("gcc", "test3", runs, [0, 1, 0, 1], parse.median_of(runs))
        offsets = found.offsets("gcc", "test3", [0, 1])[("sprintf", 0)]
        self.assertAlmostEqual(offsets[1] / offsets[0], 1.1)

    def test_rounds_of_one_run_against_the_cells_median(self):
        found = offsets_of.Offsets()
        for variant, value in ((0, 10.0), (1, 12.0), (2, 11.0), (0, 10.0), (1, 12.0), (2, 11.0)):
            found.add("mingw", "test2", [report(value)], [variant], report(value))
        self.assertEqual([round(o, 4) for o in found.offsets("mingw", "test2", [0, 1, 2])[("sprintf", 0)]],
                         [round(10 / 11, 4), round(12 / 11, 4), 1.0])

    def test_in_the_recorded_order_a_variant_never_timed_none(self):
        found = offsets_of.Offsets()
        runs = [report(10.0, None), report(12.0, 5.0)]
        found.add("gcc", "test1", runs, [4, 2], parse.median_of(runs))
        got = found.offsets("gcc", "test1", [2, 3, 4])
        self.assertEqual(got[("sprintf", 1)], [1.0, None, None])
        self.assertEqual(len(got[("sprintf", 0)]), 3)
        self.assertIsNone(got[("sprintf", 0)][1])
        self.assertEqual(found.offsets("gcc", "test1", None), {})  # a side of copies
        self.assertEqual(found.offsets("clang", "test1", [0]), {})


class Margin(unittest.TestCase):
    def test_the_interval_of_the_median_over_placements(self):
        # 16 variants: the 95 % interval of the median is the 4th to the 13th of them.
        offsets = [0.90, 0.92, 0.95, 0.97] + [1.0] * 8 + [1.02, 1.04, 1.06, 1.30]
        found = placement.of(offsets)
        self.assertEqual(found.variants, 16)
        self.assertAlmostEqual(found.moves, 0.30)
        self.assertAlmostEqual(found.margin, 1 / 0.97 - 1)  # the 13th, 1.02, is nearer than the 4th
        self.assertIsNone(placement.of([1.0, 1.1, None, 0.9]))  # too few for an interval
        self.assertIsNone(placement.of(()))
        # Offsets recorded against another centre are read against their own median.
        self.assertEqual(placement.of([2 * o for o in offsets]), found)

    def test_two_sides_margins_add_as_independent_errors(self):
        a, b = placement.Placement(16, 0.1, 0.03), placement.Placement(16, 0.1, 0.04)
        self.assertAlmostEqual(placement.margin(a, b), 0.05)
        self.assertAlmostEqual(placement.margin(a, None), 0.03)
        self.assertEqual(placement.margin(None, None), 0.0)

    def test_a_verdict_has_to_pass_the_margin_as_well_as_the_floor(self):
        values = [103.0 + (i % 3) * 0.1 for i in range(32)]
        references = [100.0] * 32
        for floor, margin, verdict in ((0.0, 0.0, paired.SLOWER), (0.0, 0.05, paired.SAME),
                                       (0.05, 0.0, paired.SAME), (0.01, 0.02, paired.SLOWER)):
            with self.subTest(floor=floor, margin=margin):
                c = paired.compare(values, references, floor, placement=margin)
                self.assertEqual(c.verdict, verdict)
                self.assertEqual(c.placement, margin)
                self.assertEqual(paired.judge(c.median, c.p, max(floor, c.placement)), verdict)

    def test_the_noise_line_states_the_spread(self):
        found = placement.summary([placement.Placement(16, 0.08, 0.02), None, placement.Placement(16, 0.01, 0.0),
                                   placement.Placement(16, 0.02, 0.01)])
        self.assertEqual(found.text(), "code placement moves cells by up to 8.0%, median 2.0% (over the 3 cells' "
                                       "placement variants)")
        self.assertIsNone(placement.summary([None]))


class Recorded(unittest.TestCase):
    def test_bad_offsets_are_refused(self):
        with open(support.path("results-twin.json"), encoding="utf-8") as f:
            data = json.load(f)
        for bad in ([0.0], ["1.0"], 1.0, [-1.0]):
            with self.subTest(bad=bad):
                data["measurements"][0][results.PLACEMENTS] = bad
                with self.assertRaises(results.ResultsError):
                    results.Results(data)
        data["measurements"][0][results.PLACEMENTS] = [1.0, None, 0.98]
        self.assertEqual(results.Results(data).measurements[0].placement_offsets, (1.0, None, 0.98))


if __name__ == "__main__":
    unittest.main()


class PairedMargin(unittest.TestCase):
    """A comparison of two sides timed in the same runs takes its margin from its own ratios per
    variant, which the machine's drift between runs does not reach, and never less than the least
    difference two build trees of the same code showed."""

    def measurement(self, name, offsets=(), pairs=None):
        return results.Measurement(name, "test1", "sprintf", 0, (1.0,), {}, placement_offsets=tuple(offsets),
                                   placement_pairs=pairs or {})

    def test_the_pairs_ratios_decide_where_either_side_recorded_them(self):
        wide = [0.9, 1.1] * 8  # each side alone: drift between runs
        ramp = [1.0 + 0.04 * (k - 15.5) / 15.5 for k in range(32)]
        ramp_margin = placement.stratified(ramp)[1]
        cases = [
            ("recorded by a", {"b": ramp}, {}, ramp_margin),
            ("recorded by b, inverted", {}, {"a": [1 / r for r in ramp]}, ramp_margin),
            ("all alike: the least margin", {"b": [1.0] * 32}, {}, placement.LEAST_PAIRED),
            ("too few a stratum: the median's interval", {"b": ramp[:8]}, {}, placement.of(ramp[:8]).margin),
            ("no pairs: the sides' margins", {}, {}, placement.margin(placement.of(wide), placement.of(wide))),
        ]
        for what, a_pairs, b_pairs, expected in cases:
            with self.subTest(what):
                a = self.measurement("a", wide, a_pairs)
                b = self.measurement("b", wide, b_pairs)
                self.assertAlmostEqual(placement.pair_margin(a, b), max(expected, placement.LEAST_PAIRED)
                                       if a_pairs or b_pairs else expected, places=6)
        self.assertLess(ramp_margin, placement.margin(placement.of(wide), placement.of(wide)))

    def test_a_change_that_takes_a_level_at_each_place_in_the_line_is_the_mean_of_the_levels(self):
        # Measured: a loop at the start of a row read 1.006, 1.047, 1.027 and 0.979 at the four 16-byte
        # places of the line, variant after variant. The median over the 32 variants falls anywhere
        # between two levels; each level's median is sharp.
        levels = (1.006, 1.047, 1.027, 0.979)
        ratios = [levels[k % 4] * (1 + 0.0005 * ((k * 7) % 5 - 2)) for k in range(32)]
        centre, margin = placement.stratified(ratios)
        self.assertAlmostEqual(centre, sum(levels) / 4, places=3)
        self.assertLess(margin, 0.001)
        self.assertGreater(placement.of(ratios).margin, 0.01)
        paired_ = placement.of_pair({"b": ratios}, "a", {}, "b")
        self.assertEqual(paired_.margin, placement.LEAST_PAIRED)
        self.assertAlmostEqual(paired_.moves, max(paired.deviation(r / centre) for r in ratios))

    def test_an_effect_on_half_of_the_variants_widens_the_margin(self):
        # A change that moves an untouched row by 3 % in the variants where it lies after the change and
        # leaves it at 1 in the others: the variants' mean is uncertain by about a per cent, which the
        # median absolute deviation (0 here: most values are 1) would not show.
        half = [1.0 if k % 8 < 5 else (1.03 if k % 2 else 0.97) for k in range(32)]
        centre, margin = placement.stratified(half)
        self.assertGreater(margin, 0.004)
        self.assertLess(abs(centre - 1), margin)
        steady = [1.0 + 0.0002 * ((k * 5) % 7 - 3) for k in range(32)]
        self.assertLess(placement.stratified(steady)[1], 0.001)

    def test_the_results_keep_the_pairs_rounded(self):
        data = {"repetitions": 1, "measurements": [],
                "configurations": [{"name": "gcc", "programs": {}}, {"name": "gcc@HEAD", "programs": {}}]}
        recorder = results.Recorder(data)
        recorder.add("gcc", "test1", 0, report(0.5))
        recorder.placement_pairs("gcc", "test1", {("sprintf", 0): {"gcc@HEAD": [1.0012345678, None]}})
        self.assertEqual(data["measurements"][0][results.PAIRS], {"gcc@HEAD": [1.001235, None]})
        self.assertEqual(results._measurement(data["measurements"][0]).placement_pairs,
                         {"gcc@HEAD": (1.001235, None)})
