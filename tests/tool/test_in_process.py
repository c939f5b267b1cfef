"""The in-process instrument's side of the tool: which cells it takes, the host's output read, and
the host's runs in the rounds through an injected runner (no host runs, nothing timed)."""
import collections
import contextlib
import io
import os
import tempfile
import types
import unittest

import support  # noqa: F401 (the tool on the path)
from strbench.build import cmake
from strbench.build.cmake import BuildTree as Configuration
from strbench.data import parse, results
from strbench.errors import RunError
from strbench.measure import in_process, run, runner
from strbench.stats import placement

COUNT = 10000  # the heading's count in the recorded test1 output

HOST_OUTPUT = """host 1 test1 1000000000
row 0 AB sprintf
row 1 A fast
count 0 0 200
count 0 1 180
count 1 0 900
count 1 1 900
round 0 0 0 100.0000 110.0000
round 0 0 1 120.0000 130.0000
round 0 1 0 10.0000 -
round 0 1 1 12.0000 -
round 1 0 0 102.0000 111.0000
round 1 0 1 121.0000 131.0000
round 1 1 0 11.0000 -
round 1 1 1 13.0000 -
round 2 0 0 101.0000 190.0000
round 2 0 1 125.0000 132.0000
round 2 1 0 12.0000 -
round 2 1 1 14.0000 -
end 3
"""


class Tree:
    """Build trees in a temporary folder: a configuration with its programs' files, its libraries and its
    host where asked."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()

    def close(self):
        self.tmp.cleanup()

    def configuration(self, name, libraries=("test1", "test4"), host=True, emulator=(), flags="-O2", variants=0):
        build_dir = os.path.join(self.tmp.name, name.replace(" ", "_").replace("@", "_at_"))
        os.makedirs(os.path.join(build_dir, "bin"), exist_ok=True)
        paths, placed = {}, {}
        for program in libraries:
            for k in range(variants + 1):
                folder = os.path.join(build_dir, "lib", *([str(k)] if k else []))
                os.makedirs(folder, exist_ok=True)
                path = os.path.join(folder, f"lib{program}_techniques.so")
                with open(path, "w") as f:
                    f.write(f"{name} {program} {k}")
                if k:
                    placed.setdefault(program, []).append(path)
                else:
                    paths[program] = path
        host_path = os.path.join(build_dir, "bin", "strbench_host")
        if host:
            with open(host_path, "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(host_path, 0o755)
        config = {"name": name, "bin_dir": os.path.join(build_dir, "bin"), "executable_suffix": "",
                  "emulator": list(emulator), "cxx_flags": flags,
                  "in_process": {"host": host_path, "libraries": paths, "variants": placed, "targets": []}}
        return Configuration(name, build_dir, config)


class Groups(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.close)

    def cells(self, *configurations, programs=("test1", "test4")):
        return [(c, p) for p in programs for c in configurations]

    def test_a_configuration_its_ref_build_and_the_twin_are_one_group_a_program(self):
        gcc = self.tree.configuration("gcc")
        ref = self.tree.configuration("gcc@HEAD")
        twin = Configuration("gcc twin", gcc.build_dir, dict(gcc.config))
        found = in_process.groups(self.cells(gcc, ref, twin), "HEAD", run.TWIN_SUFFIX)
        self.assertEqual([(g.program, [m.name for m in g.members]) for g in found],
                         [("test1", ["gcc", "gcc@HEAD", "gcc twin"]), ("test4", ["gcc", "gcc@HEAD", "gcc twin"])])
        group = found[0]
        self.assertEqual(group.host, gcc.config["in_process"]["host"])
        every = [path for copies in group.libraries for path in copies]
        self.assertEqual(len(every), 3 * in_process.COPIES)
        self.assertEqual(len(set(every)), len(every), "a file loaded twice is one library")
        for member, copies in zip(("gcc test1 0", "gcc@HEAD test1 0", "gcc test1 0"), group.libraries):
            for path in copies:
                with open(path) as f:
                    self.assertEqual(f.read(), member, path)  # the twin's are its original's library

    def test_the_placement_variants_where_both_sides_built_as_many(self):
        gcc = self.tree.configuration("gcc", variants=3)
        ref = self.tree.configuration("gcc@HEAD", variants=3)
        twin = Configuration("gcc twin", gcc.build_dir, dict(gcc.config))
        group = in_process.groups(self.cells(gcc, ref, twin, programs=("test1",)), "HEAD", run.TWIN_SUFFIX)[0]
        # Each member's variants copied afresh into the configuration's tree, at paths of one length.
        self.assertEqual([contents(paths) for paths in group.libraries],
                         [[f"{name} test1 {k}" for k in (1, 2, 3)] for name in ("gcc", "gcc@HEAD", "gcc")])
        self.assertEqual(len({len(p) for paths in group.libraries for p in paths}), 1)
        self.assertTrue(all(p.startswith(gcc.build_dir) for paths in group.libraries for p in paths))
        self.assertEqual(len({p for paths in group.libraries for p in paths}), 9)
        # A REF with other variants (or none) leaves each side one placement, in copies of its library.
        for ref_variants in (2, 0):
            ref = self.tree.configuration(f"gcc@R{ref_variants}", variants=ref_variants)
            group = in_process.groups(self.cells(gcc, ref, programs=("test1",)), f"R{ref_variants}",
                                      run.TWIN_SUFFIX)[0]
            self.assertEqual([len(paths) for paths in group.libraries], [in_process.COPIES] * 2)
            with open(group.libraries[0][0]) as f:
                self.assertEqual(f.read(), "gcc test1 0")

    def test_what_the_programs_keep(self):
        tree = self.tree
        gcc = tree.configuration("gcc")
        cases = {
            "no --against": ([gcc, tree.configuration("clang")], None),
            "REF without the libraries": ([gcc, tree.configuration("gcc@HEAD", libraries=())], "HEAD"),
            "no host": ([tree.configuration("g", host=False), tree.configuration("g@HEAD")], "HEAD"),
            "wine": ([tree.configuration("mingw", emulator=["wine"]), tree.configuration("mingw@HEAD")], "HEAD"),
            "a check build": ([tree.configuration("asan", flags="-fsanitize=address"),
                               tree.configuration("asan@HEAD", flags="-fsanitize=address")], "HEAD"),
            "another REF's build": ([gcc, tree.configuration("gcc@main")], "HEAD"),
        }
        for what, (configurations, ref) in cases.items():
            with self.subTest(what):
                self.assertEqual(in_process.groups(self.cells(*configurations), ref, run.TWIN_SUFFIX), [])

    def test_a_program_only_one_side_built_stays_with_the_programs(self):
        gcc = self.tree.configuration("gcc")
        ref = self.tree.configuration("gcc@HEAD", libraries=("test1",))
        found = in_process.groups(self.cells(gcc, ref), "HEAD", run.TWIN_SUFFIX)
        self.assertEqual([g.program for g in found], ["test1"])

    def test_a_twin_whose_copies_cannot_be_made_leaves_the_group(self):
        gcc = self.tree.configuration("gcc")
        ref = self.tree.configuration("gcc@HEAD")
        twin = Configuration("gcc twin", gcc.build_dir, dict(gcc.config))

        def copies(member, paths, home, slot):
            return None if member is twin else tuple(paths)

        found = in_process.groups(self.cells(gcc, ref, twin, programs=("test1",)), "HEAD", run.TWIN_SUFFIX, copies)
        self.assertEqual([m.name for m in found[0].members], ["gcc", "gcc@HEAD"])

    def test_try_alone_each_configuration_is_a_group_the_first_with_its_twin(self):
        programs = ("try", "try_sweep")
        gcc = self.tree.configuration("gcc", libraries=programs, variants=2)
        twin = Configuration("gcc twin", gcc.build_dir, {**gcc.config, cmake.TWIN_KEY: True})
        clang = self.tree.configuration("clang", libraries=programs)
        mingw = self.tree.configuration("mingw", libraries=programs, emulator=["wine"])
        asan = self.tree.configuration("asan", libraries=programs, flags="-fsanitize=address")
        cells = self.cells(gcc, clang, mingw, asan, twin, programs=programs)
        # A run's configurations are compared with each other: the programs time them alike.
        self.assertEqual(in_process.groups(cells, None, run.TWIN_SUFFIX), [])
        found = in_process.groups(cells, None, run.TWIN_SUFFIX, alone=True)
        self.assertEqual([(g.program, [m.name for m in g.members], g.placed) for g in found],
                         [("try", ["gcc", "gcc twin"], True), ("try_sweep", ["gcc", "gcc twin"], True),
                          ("try", ["clang"], False), ("try_sweep", ["clang"], False)])
        first, _, alone, _ = found
        self.assertEqual(contents(first.libraries[0]), contents(gcc.config["in_process"]["variants"]["try"]))
        self.assertEqual(contents(first.libraries[1]), ["gcc try 1", "gcc try 2"])
        self.assertFalse(set(first.libraries[1]) & set(first.libraries[0]))
        self.assertEqual(len(alone.libraries), 1)
        self.assertEqual(len(set(alone.libraries[0])), in_process.COPIES)
        # With --against, try's groups are run's: each configuration with its REF build.
        ref = self.tree.configuration("gcc@HEAD", libraries=programs, variants=2)
        found = in_process.groups(self.cells(gcc, ref, twin, programs=("try",)), "HEAD", run.TWIN_SUFFIX, alone=True)
        self.assertEqual([[m.name for m in g.members] for g in found], [["gcc", "gcc@HEAD", "gcc twin"]])


class ForRun(unittest.TestCase):
    def test_only_an_in_process_run_against_a_ref_takes_the_host(self):
        tree = Tree()
        self.addCleanup(tree.close)
        gcc, ref = tree.configuration("gcc"), tree.configuration("gcc@HEAD")
        plan = types.SimpleNamespace(cells=[(gcc, "test1"), (ref, "test1"), (gcc, "test2"), (ref, "test2")],
                                     predicted={}, timeouts={}, count={"test1": COUNT})
        head = types.SimpleNamespace(name="HEAD")
        for instrument, against in ((in_process.PROGRAMS, head), (in_process.IN_PROCESS, None)):
            marked = []
            recorder = types.SimpleNamespace(timed_by=lambda *cell: marked.append(cell))
            self.assertIsNone(in_process.for_run(instrument, against, plan, recorder, run.TWIN_SUFFIX))
            self.assertEqual(marked, [])
        marked = []
        recorder = types.SimpleNamespace(timed_by=lambda *cell: marked.append(cell))
        with contextlib.redirect_stderr(io.StringIO()) as err:
            hosted = in_process.for_run(in_process.IN_PROCESS, head, plan, recorder, run.TWIN_SUFFIX)
        self.assertEqual(hosted.cells(), [("gcc", "test1"), ("gcc@HEAD", "test1")])  # test2 has no library
        self.assertEqual(marked, [("gcc", "test1", "in-process"), ("gcc@HEAD", "test1", "in-process")])
        self.assertIn("in-process: test1 of gcc, gcc@HEAD", err.getvalue())

    def test_try_takes_the_host_without_a_ref(self):
        tree = Tree()
        self.addCleanup(tree.close)
        gcc = tree.configuration("gcc", libraries=("try",))
        plan = types.SimpleNamespace(cells=[(gcc, "try"), (gcc, "try_sweep")], predicted={}, timeouts={}, count={})
        marked = []
        recorder = types.SimpleNamespace(timed_by=lambda *cell: marked.append(cell))
        self.assertIsNone(in_process.for_run(in_process.PROGRAMS, None, plan, recorder, run.TWIN_SUFFIX, True))
        with contextlib.redirect_stderr(io.StringIO()) as err:
            hosted = in_process.for_run(in_process.IN_PROCESS, None, plan, recorder, run.TWIN_SUFFIX, True)
        self.assertEqual(hosted.cells(), [("gcc", "try")])  # try_sweep has no library
        self.assertEqual(marked, [("gcc", "try", "in-process")])
        self.assertIn("in-process: try of gcc", err.getvalue())


class HostOutput(unittest.TestCase):
    def test_each_side_gets_the_median_of_its_rounds_in_microseconds(self):
        output = in_process.parse_host(HOST_OUTPUT.encode(), 2)
        self.assertEqual((output.program, output.rounds), ("test1", 3))
        a, b = in_process.reports(output, "*** heading", "note", COUNT)
        self.assertEqual([(r.label, r.cells) for r in a.rows], [("sprintf", [0.101, 0.121]), ("fast", [0.011, 0.013])])
        # A side that does not time a row has "---" there, as a program that prints it.
        self.assertEqual([(r.label, r.cells) for r in b.rows], [("sprintf", [0.111, 0.131]), ("fast", [None, None])])
        self.assertEqual((a.heading, a.note, a.count), ("*** heading", "note", COUNT))

    def test_five_input_sets_give_the_programs_five_columns(self):
        program = parse.parse_report(support.data("gcc-test5.out"))
        lines = ["host 1 test5 1000000000"]
        lines += [f"row {i} AB {label}" for i, label in enumerate(program.labels())]
        for r in range(3):
            for i, row in enumerate(program.rows):
                for input_set, value in enumerate(row.cells):
                    lines.append(f"round {r} {i} {input_set} {value * 1000 + r:.4f} {value * 2000:.4f}")
        output = in_process.parse_host(("\n".join(lines + ["end 3"]) + "\n").encode(), 2)
        a, b = in_process.reports(output, program.heading, program.note, program.count)
        for made, scale in ((a, 1), (b, 2)):
            self.assertEqual(made.labels(), program.labels())
            self.assertEqual((made.heading, made.note, made.input_sets), (program.heading, program.note, 5))
            for got, recorded in zip(made.rows, program.rows):
                self.assertEqual([round(v, 6) for v in got.cells],
                                 [round(v * scale + (0.001 if scale == 1 else 0), 6) for v in recorded.cells])

    def test_refuses_an_output_it_cannot_take_whole(self):
        cases = {
            "not the host's": "*** heading\n",
            "another format": HOST_OUTPUT.replace("host 1 ", "host 2 ", 1),
            "cut before its end": HOST_OUTPUT.replace("end 3\n", ""),
            "a value too few": HOST_OUTPUT.replace("round 1 0 1 121.0000 131.0000", "round 1 0 1 121.0000"),
            "not a time": HOST_OUTPUT.replace("131.0000", "-3"),
            "an unknown line": HOST_OUTPUT + "what 1\n",
            "no row": "host 1 test1 1000\nend 0\n",
        }
        for what, text in cases.items():
            with self.subTest(what), self.assertRaises(parse.ParseError):
                in_process.parse_host(text.encode(), 2)


def host_text(libraries, rounds=2):
    """A host's output of two rows over two input sets, each side's value telling its library apart: the
    last digit of its copy's folder and which member's library it is."""
    lines = ["host 1 test1 1000000000", "row 0 " + "ABC"[:len(libraries)] + " sprintf",
             "row 1 " + "ABC"[:len(libraries)] + " pointer+memcpy+strlen"]
    for r in range(rounds):
        for row in (0, 1):
            for input_set in (0, 1):
                values = [f"{value_of(path):.4f}" for path in libraries]
                lines.append(f"round {r} {row} {input_set} " + " ".join(values))
    return ("\n".join(lines + [f"end {rounds}"]) + "\n").encode()


def value_of(path):
    """ns: 1000 for gcc's library, 2000 for REF's, plus its copy's number."""
    copy = int(os.path.basename(os.path.dirname(path)))
    with open(path) as f:
        return (2000.0 if "HEAD" in f.read() else 1000.0) + copy


def contents(paths):
    """What each of the (fake) library files at paths says: its configuration, program and variant."""
    found = []
    for path in paths:
        with open(path) as f:
            found.append(f.read())
    return found


class Runner:
    """execute's stand-in: a program's run prints the recorded test1 output, the host's prints host_text of
    the libraries it was given (or fails, where asked); every command is kept."""

    def __init__(self, host_fails=False):
        self.commands = []
        self.host_fails = host_fails

    def __call__(self, command, cpu=None, timeout=None, env=None):
        self.commands.append((list(command), timeout))
        if os.path.basename(command[0]) == "strbench_host":
            if self.host_fails:
                return runner.Outcome(2, b"", b"side B: no entry table\n", 0.01)
            return runner.Outcome(0, host_text(command[3:]), b"", 0.2)
        return runner.Outcome(0, support.data("gcc-test1.out"), b"", 0.01)

    def hosts(self):
        return [c for c, _ in self.commands if os.path.basename(c[0]) == "strbench_host"]


class Hosted(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.close)
        gcc = self.tree.configuration("gcc", libraries=("test1",))
        ref = self.tree.configuration("gcc@HEAD", libraries=("test1",))
        self.members = gcc, ref
        self.groups = in_process.groups([(gcc, "test1"), (ref, "test1")], "HEAD", run.TWIN_SUFFIX)
        predicted = {("gcc", "test1"): 0.25, ("gcc@HEAD", "test1"): 0.5}
        limits = {("gcc", "test1"): 3.0, ("gcc@HEAD", "test1"): 4.0}
        self.hosted = in_process.Hosted(self.groups, predicted, limits, {"test1": COUNT})

    def slot(self, execute, order=(0, 1)):
        """One sample slot of a round: each member's run, then its report, in the given order."""
        made = {}
        for i in order:
            member = self.members[i]
            self.hosted.run(member, "test1", None, execute)
            made[member.name] = self.hosted.report(member, "test1")
        return made

    def test_one_host_run_a_slot_gives_each_member_its_own_values(self):
        execute = Runner()
        for order in ((0, 1), (1, 0), (0, 1)):
            made = self.slot(execute, order)
            turn = len(execute.hosts()) - 1
            self.assertEqual(made["gcc"].rows[0].cells, [(1000 + turn) / 1000] * 2)
            self.assertEqual(made["gcc@HEAD"].rows[0].cells, [(2000 + turn) / 1000] * 2)
            self.assertEqual(made["gcc"].labels(), ["sprintf", "pointer+memcpy+strlen"])
        self.assertEqual(len(execute.hosts()), 3)
        self.assertTrue(self.hosted.takes("gcc", "test1"))
        self.assertFalse(self.hosted.takes("gcc", "test4"))

    def test_the_host_runs_as_long_as_the_members_runs_and_turns_their_places_and_copies(self):
        execute = Runner()
        for _ in range(3):
            self.slot(execute)
        hosts = execute.hosts()
        self.assertEqual({tuple(c[1:3]) for c in hosts}, {("--seconds", "0.750")})
        self.assertEqual([execute.commands[i][1] for i, (c, _) in enumerate(execute.commands)
                          if os.path.basename(c[0]) == "strbench_host"], [7.0] * 3)
        gcc, ref = self.groups[0].libraries
        self.assertEqual([c[3:] for c in hosts], [[gcc[0], ref[0]], [ref[1], gcc[1]], [gcc[2], ref[2]]])

    def test_the_heading_and_note_come_from_one_run_of_each_members_program(self):
        execute = Runner()
        made = self.slot(execute)
        self.slot(execute)
        programs = [c for c, _ in execute.commands if os.path.basename(c[0]) == "test1"]
        self.assertEqual(len(programs), 2)
        recorded = parse.parse_report(support.data("gcc-test1.out"))
        self.assertEqual((made["gcc"].heading, made["gcc"].note), (recorded.heading, recorded.note))

    def test_each_report_says_its_placement_variant_where_the_libraries_have_them(self):
        self.assertEqual(self.hosted.variants, {})  # copies: no variant
        self.slot(Runner())
        self.assertIsNone(self.hosted.variant(self.members[0], "test1"))
        gcc = self.tree.configuration("gcc-v", libraries=("test1",), variants=3)
        ref = self.tree.configuration("gcc-v@HEAD", libraries=("test1",), variants=3)
        hosted = in_process.Hosted(in_process.groups([(gcc, "test1"), (ref, "test1")], "HEAD", run.TWIN_SUFFIX),
                                   {}, {}, {"test1": COUNT})
        self.assertEqual(hosted.variants, {("gcc-v", "test1"): [0, 1, 2], ("gcc-v@HEAD", "test1"): [0, 1, 2]})
        execute, seen = Runner(), []
        for _ in range(4):
            for member in (gcc, ref):
                hosted.run(member, "test1", None, execute)
                hosted.report(member, "test1")
                seen.append(hosted.variant(member, "test1"))
        self.assertEqual(seen, [0, 0, 1, 1, 2, 2, 0, 0])
        placed = gcc.config["in_process"]["variants"]["test1"], ref.config["in_process"]["variants"]["test1"]
        # The first library of each run: the members' order turns as the variant does.
        # The members' order turns with every run, and the turn over the variants moves it on by one,
        # so that variant 0 is loaded second in its next run.
        self.assertEqual(contents(c[3] for c in execute.hosts()),
                         contents([placed[0][0], placed[1][1], placed[0][2], placed[0][0]]))

    def test_with_three_members_each_follows_each_other_equally_often(self):
        # The host keeps the command line's cyclic order; reversing it every other turn over the
        # variants balances which member's batches come right before which.
        members = tuple(types.SimpleNamespace(name=n) for n in "abc")
        group = in_process.Group("test1", members, (("x0", "x1"),) * 3, "host", placed=True)
        hosted = in_process.Hosted([], {}, {}, {})
        follows = collections.Counter()
        for _ in range(2 * 2 * 3):
            order = hosted.order(group)
            follows.update((order[i], order[(i + 1) % 3]) for i in range(3))
        self.assertEqual(set(follows), {(a, b) for a in range(3) for b in range(3) if a != b})
        self.assertEqual(set(follows.values()), {6})

    def test_each_variant_and_each_stratum_of_a_round_take_every_place(self):
        # 32 variants, two members: a process favours the library it loaded second.
        members = tuple(types.SimpleNamespace(name=n) for n in "ab")
        group = in_process.Group("test1", members, (tuple(f"x{k}" for k in range(32)),) * 2, "host", placed=True)
        hosted = in_process.Hosted([], {}, {}, {})
        first = [hosted.order(group)[0] for _ in range(2 * 32)]
        for k in range(32):
            self.assertEqual({first[k], first[k + 32]}, {0, 1}, f"variant {k}")
        # Any eight runs in a row within a turn over the variants: each stratum's two take both places
        # (at the turn one place repeats once: a variant cannot take a new place each turn otherwise).
        for start in [s for s in range(64 - 8) if s // 32 == (s + 7) // 32]:
            window = range(start, start + 8)
            for stratum in range(4):
                self.assertEqual({first[t] for t in window if t % 4 == stratum}, {0, 1}, (start, stratum))

    def test_two_configurations_groups_of_one_program_each_take_every_variant_in_turn(self):
        made = [self.tree.configuration(n, libraries=("test1",), variants=3)
                for n in ("gcc", "gcc@HEAD", "clang", "clang@HEAD")]
        hosted = in_process.Hosted(in_process.groups([(c, "test1") for c in made], "HEAD", run.TWIN_SUFFIX),
                                   {}, {}, {"test1": COUNT})
        execute, seen = Runner(), collections.defaultdict(list)
        for _ in range(3):
            for member in made:
                hosted.run(member, "test1", None, execute)
                hosted.report(member, "test1")
                seen[member.name].append(hosted.variant(member, "test1"))
        self.assertEqual(dict(seen), {c.name: [0, 1, 2] for c in made})

    def test_a_failed_host_run_fails_every_member_of_the_slot(self):
        execute = Runner(host_fails=True)
        gcc, ref = self.members
        self.hosted.run(gcc, "test1", None, execute)
        for member in (gcc, ref):
            with self.assertRaisesRegex(RunError, "the host: exit status 2: side B: no entry table"):
                self.hosted.report(member, "test1")
        self.assertEqual(len(execute.hosts()), 1)


class TurnOver(unittest.TestCase):
    """The groups' libraries made again a quarter a round, the same index on every member."""

    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.close)

    def test_a_quarter_of_the_libraries_made_again_a_round_on_every_member(self):
        for variants, renewed in ((4, [[], [0], [1], [2], [3], [0]]),  # placement variants
                                  (0, [[], [0, 1], [2, 3], [4, 5], [6, 7], [0, 1]])):  # eight copies of each
            with self.subTest(variants=variants):
                gcc = self.tree.configuration(f"gcc{variants}", libraries=("test1",), variants=variants)
                ref = self.tree.configuration(f"gcc{variants}@HEAD", libraries=("test1",), variants=variants)
                (group,) = in_process.groups([(gcc, "test1"), (ref, "test1")], "HEAD", run.TWIN_SUFFIX)
                hosted = in_process.Hosted([group], {}, {}, {"test1": COUNT})
                for repetition, expected in enumerate(renewed):
                    before = [[os.stat(p).st_ino for p in member] for member in group.libraries]
                    hosted.turn_over(repetition)
                    after = [[os.stat(p).st_ino for p in member] for member in group.libraries]
                    for i, member in enumerate(group.libraries):
                        self.assertEqual([k for k in range(len(member)) if before[i][k] != after[i][k]], expected)
                        for k, path in enumerate(member):
                            with open(path) as copy, open(group.sources[i][k]) as source:
                                self.assertEqual(copy.read(), source.read())

    def test_a_group_whose_copy_cannot_be_made_again_keeps_its_libraries(self):
        gcc = self.tree.configuration("gcc", libraries=("test1",), variants=4)
        ref = self.tree.configuration("gcc@HEAD", libraries=("test1",), variants=4)
        (group,) = in_process.groups([(gcc, "test1"), (ref, "test1")], "HEAD", run.TWIN_SUFFIX)
        hosted = in_process.Hosted([group], {}, {}, {"test1": COUNT})
        for member in group.libraries:  # index 0 in the way on every member
            os.remove(member[0])
            os.mkdir(member[0])
        kept = [os.stat(member[1]).st_ino for member in group.libraries]
        with contextlib.redirect_stderr(io.StringIO()) as err:
            for repetition in (1, 2):
                hosted.turn_over(repetition)
        self.assertEqual(err.getvalue().count("keeps the libraries it has, making one again failed"), 1)
        self.assertEqual([os.stat(member[1]).st_ino for member in group.libraries], kept)


def host_report(*values):
    """A host run's report for one member: one row, one input set per value."""
    return parse.ProgramReport("h", COUNT, None, [parse.Row("sprintf", list(values))])


class PairedInEachRun(unittest.TestCase):
    """The members' ratios within each host run: what a round's value and a comparison's placement
    margin are made of, so that one run's placement variant is never paired with another's."""

    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.close)
        gcc = self.tree.configuration("gcc", libraries=("test1",), variants=3)
        ref = self.tree.configuration("gcc@HEAD", libraries=("test1",), variants=3)
        self.hosted = in_process.Hosted(in_process.groups([(gcc, "test1"), (ref, "test1")], "HEAD",
                                                          run.TWIN_SUFFIX), {}, {}, {"test1": COUNT})

    def test_a_rounds_value_pairs_each_run_with_itself(self):
        # Variants far apart, REF 1 % slower than gcc in every run: a median of each side's runs alone
        # would pair gcc's 300 with REF's 303 only by chance.
        group = self.hosted.groups["gcc", "test1"]
        gcc = [host_report(v) for v in (100.0, 200.0, 300.0, 400.0, 500.0)]
        ref = [host_report(1.01 * v) for v in (100.0, 200.0, 300.0, 400.0, 500.0)]
        odd = [host_report(v) for v in (101.0, 404.0, 202.0, 99999.0, 505.0)]
        for theirs, expected in ((ref, 1.01), (odd, placement.trimmed([1.01, 2.02, 202 / 300, 99999 / 400, 1.01]))):
            self.hosted.block[in_process._key(group)] = [in_process.HostRun(k, False, (0, 1), (a, b))
                                                         for k, (a, b) in enumerate(zip(gcc, theirs))]
            self.hosted.waiting["gcc@HEAD", "test1"] = ["left from a run of the round"]
            found = self.hosted.round_values("test1")
            mine = found[("gcc", "test1")].rows[0].cells[0]
            self.assertEqual(mine, 300.0)
            self.assertAlmostEqual(found[("gcc@HEAD", "test1")].rows[0].cells[0] / mine, expected)
            # What a member left waiting belongs to this round's runs: the next round starts afresh.
            self.assertEqual(self.hosted.waiting["gcc@HEAD", "test1"], [])
        # The odd run (249.99) and the lowest (0.67) weigh nothing: the middle three's geometric mean.
        self.assertAlmostEqual(expected, (1.01 * 1.01 * 2.02) ** (1 / 3))
        # Taken once: a block without runs gives nothing.
        self.assertEqual(self.hosted.round_values("test1"), {})
        self.assertEqual(self.hosted.round_values("test4"), {})

    def test_each_variants_ratio_is_the_mean_of_the_runs_that_took_it(self):
        group = self.hosted.groups["gcc", "test1"]
        # Three variants; variant 2 never ran; variant 0 twice.
        self.hosted.runs[in_process._key(group)] = [
            in_process.HostRun(v, True, (0, 1), made) for v, made in (
                (0, (host_report(100.0, 10.0), host_report(102.0, 10.0))),
                (1, (host_report(100.0, 10.0), host_report(98.0, 11.0))),
                (0, (host_report(100.0, 10.0), host_report(104.0, None))))]
        self.assertEqual(len(group.libraries[0]), 3)
        mine, theirs = self.hosted.pairs("gcc", "test1"), self.hosted.pairs("gcc@HEAD", "test1")
        for found, expected in ((mine[("sprintf", 0)]["gcc@HEAD"], [(1 / 1.02 / 1.04) ** 0.5, 1 / 0.98]),
                                (mine[("sprintf", 1)]["gcc@HEAD"], [1.0, 10 / 11]),
                                (theirs[("sprintf", 0)]["gcc"], [(1.02 * 1.04) ** 0.5, 0.98])):
            self.assertEqual(found[2], None)
            for value, want in zip(found, expected):
                self.assertAlmostEqual(value, want)


class Revised(unittest.TestCase):
    """Each round's ratios made again once the rounds are done, rid of the effects of the libraries and
    of the members' places, fitted on the other fold's rounds."""

    def setUp(self, variants=4):
        self.tree = Tree()
        self.addCleanup(self.tree.close)
        gcc = self.tree.configuration("gcc", libraries=("test1",), variants=variants)
        ref = self.tree.configuration("gcc@HEAD", libraries=("test1",), variants=variants)
        self.members = gcc, ref
        (self.group,) = in_process.groups([(gcc, "test1"), (ref, "test1")], "HEAD", run.TWIN_SUFFIX)
        self.hosted = in_process.Hosted([self.group], {}, {}, {"test1": COUNT})

    def rounds(self, runs_a_round, rounds, ratio, noise=lambda r, k: 1.0, variant_effect=lambda v: 1 + 0.01 * v):
        """Host runs through round_values: REF ratio times slower in every run, and 5 % slower again
        where it was loaded first, variant v variant_effect(v) times (by default 1 % slower for each
        step); noise(round, run) multiplies REF's value. [the first pass's ratio per round]"""
        first = []
        variants = len(self.group.libraries[0])
        for r in range(rounds):
            for k in range(runs_a_round):
                turn = r * runs_a_round + k
                variant = turn % variants
                order = (0, 1) if (turn // 3) % 2 else (1, 0)  # three runs in a row in the same places
                slower = ratio * (1.05 if order[0] == 1 else 1.0) * variant_effect(variant) * noise(r, k)
                made = (host_report(100.0, 200.0), host_report(100.0 * slower, 200.0 * slower))
                self.hosted.block[in_process._key(self.group)] = [
                    *self.hosted.block.get(in_process._key(self.group), []),
                    in_process.HostRun(variant, True, order, made)]
            found = self.hosted.round_values("test1", r)
            first.append(found["gcc@HEAD", "test1"].rows[0].cells[0] / found["gcc", "test1"].rows[0].cells[0])
        return first

    def ratios(self, revised):
        gcc, ref = revised["gcc", "test1"], revised["gcc@HEAD", "test1"]
        return {r: [b / a for a, b in zip(gcc[r].rows[0].cells, ref[r].rows[0].cells)] for r in gcc}

    def test_every_round_reads_the_ratio_whatever_places_and_variants_it_drew(self):
        first = self.rounds(runs_a_round=5, rounds=12, ratio=1.02)
        # The first pass carries the luck of each round's places and variants ...
        self.assertGreater(max(first) / min(first), 1.02)
        # ... which the revision removes: every variant and place weighs alike, at the middle variant's level.
        revised = self.ratios(self.hosted.revised())
        self.assertEqual(sorted(revised), list(range(12)))
        for r, cells in revised.items():
            for value in cells:
                self.assertAlmostEqual(value, 1.02 * 1.05 ** 0.5 * 1.015, places=3, msg=f"round {r}")

    def test_rounds_that_each_take_a_block_of_the_variants_are_corrected_too(self):
        # Eight runs a round over 32 variants: every other round would see half of the variants only.
        self.setUp(variants=32)
        self.rounds(runs_a_round=8, rounds=64, ratio=1.0)
        centre = sum(placement.trimmed([1 + 0.01 * v for v in range(s, 32, 4)]) for s in range(4)) / 4
        for r, cells in self.ratios(self.hosted.revised()).items():
            self.assertAlmostEqual(cells[0], 1.05 ** 0.5 * centre, places=3, msg=f"round {r}")

    def test_a_variant_twice_as_slow_moves_no_round(self):
        self.setUp(variants=32)
        self.rounds(runs_a_round=8, rounds=32, ratio=1.01, variant_effect=lambda v: 2.0 if v == 5 else 1.0)
        for r, cells in self.ratios(self.hosted.revised()).items():
            self.assertAlmostEqual(cells[0], 1.01 * 1.05 ** 0.5, places=3, msg=f"round {r}")

    def test_a_rounds_correction_holds_none_of_its_own_folds_runs(self):
        self.rounds(runs_a_round=5, rounds=8, ratio=1.0)
        before = self.ratios(self.hosted.revised())
        self.setUp()
        # Round 1's runs read 30 % slower: the other rounds of its fold move only with the centre that
        # every round shares, the other fold's by the effects fitted on round 1's runs as well.
        self.rounds(runs_a_round=5, rounds=8, ratio=1.0, noise=lambda r, k: 1.3 if r == 1 else 1.0)
        after = self.ratios(self.hosted.revised())
        folds = in_process._folds(range(8))
        mine = [r for r in range(8) if folds[r] == folds[1] and r != 1]
        others = [r for r in range(8) if folds[r] != folds[1]]
        self.assertTrue(mine and others)
        moved = {r: after[r][0] / before[r][0] for r in range(8)}
        for r in mine:
            self.assertAlmostEqual(moved[r], moved[mine[0]], places=9)
        self.assertGreater(max(moved[r] for r in others) - min(moved[r] for r in others), 1e-3)
        self.assertGreater(moved[1], 1.25 * moved[mine[0]])

    def test_rounds_of_one_fold_are_left_as_they_were(self):
        self.rounds(runs_a_round=5, rounds=1, ratio=1.0)
        self.assertEqual(self.hosted.revised(), {})

    def test_the_recorded_rounds_are_the_revised_ones(self):
        gcc = self.tree.configuration("gcc3", libraries=("test1",), variants=3)
        ref = self.tree.configuration("gcc3@HEAD", libraries=("test1",), variants=3)
        hosted = in_process.Hosted(in_process.groups([(gcc, "test1"), (ref, "test1")], "HEAD", run.TWIN_SUFFIX),
                                   {}, {}, {"test1": COUNT})
        data = {"repetitions": 24, "measurements": [], "orders": [],
                "configurations": [{"name": n, "programs": {}} for n in ("gcc3", "gcc3@HEAD")]}
        recorder = results.Recorder(data)

        def execute(command, cpu=None, timeout=None, env=None):
            if os.path.basename(command[0]) != "strbench_host":
                return runner.Outcome(0, support.data("gcc-test1.out"), b"", 0.01)
            places = contents(command[3:])  # REF 10 % slower where loaded second
            values = [100.0 * (1.1 if "HEAD" in place and i == 1 else 1.0) for i, place in enumerate(places)]
            lines = ["host 1 test1 1000000000", "row 0 AB sprintf",
                     "round 0 0 0 " + " ".join(f"{v:.4f}" for v in values), "end 1"]
            return runner.Outcome(0, ("\n".join(lines) + "\n").encode(), b"", 0.01)

        recorded = types.SimpleNamespace(record_rounds_done=lambda n: None)
        now, ended = [0.0], []
        revise = hosted.revised

        def slow_revision():  # the rounds' end comes before it: the measuring time is the rounds'
            now[0] += 100.0
            return revise()
        hosted.revised = slow_revision
        rounds = run.Rounds([(gcc, "test1"), (ref, "test1")], {"test1": COUNT}, 24, None,
                            {(m.name, "test1"): 5.0 for m in (gcc, ref)},
                            {(m.name, "test1"): 0.1 for m in (gcc, ref)}, keep=lambda report: report, hosted=hosted)
        with contextlib.redirect_stderr(io.StringIO()):
            run.measure(rounds, recorded, recorder, types.SimpleNamespace(
                start=lambda *a, **k: None, step=lambda *a: None, done=lambda **k: None,
                message=lambda *a: None, finish=lambda: None), execute=execute, clock=lambda: now[0],
                ended=ended.append)
        self.assertEqual(ended, [0.0])
        values = {m["configuration"]: m["values_ns"] for m in data["measurements"]}
        # One run a round: REF loaded second in some rounds only; each round then reads the mean of both places.
        for a, b in zip(values["gcc3"], values["gcc3@HEAD"]):
            self.assertAlmostEqual(b / a, 1.1 ** 0.5, places=3)


class RevisedRecorded(unittest.TestCase):
    """The revised rounds in the results: in place of the values recorded, never where none was."""

    def setUp(self):
        self.data = {"repetitions": 3, "measurements": [], "configurations": [{"name": "gcc", "programs": {}}]}
        self.recorder = results.Recorder(self.data)
        for repetition, value in ((0, 0.1), (2, 0.3)):  # round 1 failed
            self.recorder.add("gcc", "test1", repetition, host_report(value, value))
        self.revised = {("gcc", "test1"): {r: host_report(0.5, None) for r in range(3)}}

    def values(self):
        return [m["values_ns"] for m in self.data["measurements"]]

    def test_a_failed_round_stays_failed_and_a_cell_without_a_new_value_keeps_its_own(self):
        rounds = types.SimpleNamespace(hosted=types.SimpleNamespace(revised=lambda: self.revised),
                                       keep=lambda report: report)
        run._revise(rounds, self.recorder, run.interrupt.NO_GUARD)
        self.assertEqual(self.values(), [[500.0, None, 500.0], [100.0, None, 300.0]])

    def test_where_making_them_again_fails_the_first_values_stand(self):
        def fails():
            raise IndexError("a run of other rows")
        rounds = types.SimpleNamespace(hosted=types.SimpleNamespace(revised=fails), keep=lambda report: report)
        with contextlib.redirect_stderr(io.StringIO()) as err:
            run._revise(rounds, self.recorder, run.interrupt.NO_GUARD)
        self.assertIn("the rounds stand as first recorded", err.getvalue())
        self.assertEqual(self.values(), [[100.0, None, 300.0], [100.0, None, 300.0]])


class HostedAlone(unittest.TestCase):
    def test_a_group_of_one_runs_the_host_on_its_library_alone(self):
        tree = Tree()
        self.addCleanup(tree.close)
        gcc = tree.configuration("gcc", libraries=("test1",))
        groups = in_process.groups([(gcc, "test1")], None, run.TWIN_SUFFIX, alone=True)
        hosted = in_process.Hosted(groups, {("gcc", "test1"): 0.5}, {("gcc", "test1"): 2.0}, {"test1": COUNT})
        execute = Runner()
        for turn in range(2):
            hosted.run(gcc, "test1", None, execute)
            made = hosted.report(gcc, "test1")
            self.assertEqual(made.rows[0].cells, [(1000 + turn) / 1000] * 2)
        self.assertEqual([c[1:] for c in execute.hosts()],
                         [["--seconds", "0.500", groups[0].libraries[0][0]],
                          ["--seconds", "0.500", groups[0].libraries[0][1]]])


class Recorded(unittest.TestCase):
    def test_a_cell_says_which_instrument_timed_it(self):
        data = {"repetitions": 2, "measurements": [],
                "configurations": [{"name": "gcc", "programs": {}}, {"name": "clang", "programs": {}}]}
        recorder = results.Recorder(data)
        recorder.timed_by("gcc", "test1", in_process.IN_PROCESS)
        report = parse.ProgramReport("*** h", COUNT, None, [parse.Row("sprintf", [0.1, 0.2])])
        for name in ("gcc", "clang"):
            recorder.add(name, "test1", 0, report)
        self.assertEqual({(m["configuration"], m.get("instrument")) for m in data["measurements"]},
                         {("gcc", "in-process"), ("clang", None)})
        self.assertEqual(results._measurement(data["measurements"][0]).instrument, "in-process")
        self.assertEqual(results._measurement(data["measurements"][2]).instrument, "programs")
        self.assertEqual(in_process.IN_PROCESS, results.INSTRUMENTS[1])


if __name__ == "__main__":
    unittest.main()
