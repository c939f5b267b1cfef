"""The run command on fake programs (shell scripts that print recorded reports), called in this
process: what runs, what is refused before anything runs, the report of a run, progress, check builds,
the presets chosen and the order of a round."""
import collections
import contextlib
import csv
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
from strbench.build import cmake, presets
from strbench.measure import copies, design, run, runner
from strbench.stats import order
from strbench.data import results


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class FakeRun(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.results = os.path.join(self.root, "r.json")

    def tearDown(self):
        self.tmp.cleanup()

    def args(self, *more):
        return ["run", "--presets", "gcc", "--no-build", "--build-root", self.root, "--results", self.results,
                "--counts", "off", "--twin", "off", *more]

    def test_refused_before_anything_runs(self):
        log = support.FakeBuild(self.root).started
        a_file = os.path.join(self.root, "file")
        open(a_file, "w").close()
        for more, message in (
                (["--baseline", "printf"], r"baseline technique 'printf' is a row of none of test1, test2"),
                (["--programs", "test2", "--baseline", "std::string (+)"], r"'std::string \(\+\)' is a row of none"),
                (["--techniques", "WTL", "--programs", "test2,test3"], r"--techniques 'WTL' matches no row of "
                                                                      r"test2, test3"),
                (["--techniques", "("], r"not a regular expression"),
                (["--programs", "test9"], r"unknown program\(s\) test9 \(known: test1, test2, test3, test4, test5\)"),
                (["--results", os.path.join(a_file, "r.json")], r"is not a directory"),
                (["--results", "/proc/strbench-r.json"], r"cannot write the results there"),
                (["--presets", "asan"], r"asan: a check build .* --allow-check-builds"),
                (["--values"], r"--values needs --format csv"),
                (["--reference", "clang"], r"--reference 'clang': no such column \(columns: gcc\)$"),
                (["--reference", "gcc twin"], r"--reference 'gcc twin': no such column \(columns: gcc\)$"),
                (["--twin", "on", "--reference", "twin"], r"no such column \(columns: gcc, gcc twin\)$"),
                (["--columns", "time,speed"], r"--columns: unknown kind\(s\) speed \(kinds: time, relative, "),
                (["--values", "--format", "csv", "--columns", "ratio"], r"--values needs the time kind")):
            with self.subTest(more):
                status, out, err = fakes.main(*self.args(*more))
                self.assertEqual(status, 2, err)
                self.assertRegex(err.strip(), message)
                self.assertEqual(support.started_programs(log), [])
                self.assertFalse(os.path.exists(self.results))
        self.assertEqual(sorted(os.listdir(self.root)), ["file", "gcc"])  # no probe file left behind

    def test_filtered_run_measures_and_records_only_what_was_asked(self):
        log = support.FakeBuild(self.root).started
        status, out, err = fakes.main(*self.args("--programs", "test1,test3", "--techniques", "CharAry|strcat",
                                                 "--count", "100", "--repetitions", "2", "--format", "csv"))
        self.assertEqual(status, 0, err)
        self.assertEqual({program for _, program, _ in support.started_programs(log)}, {"test1", "test3"})
        data = results.Results.load(self.results).data()
        self.assertEqual(data["filter"], {"programs": ["test1", "test3"], "techniques": "CharAry|strcat"})
        self.assertEqual(data["count"], {"test1": 100, "test3": 100})
        recorded = {(m["program"], m["technique"]) for m in data["measurements"]}
        self.assertEqual(recorded, {("test1", "sprintf"), ("test1", "strcpy+strcat"),
                                    ("test1", "CharAryStream local"), ("test1", "CharAryStream static"),
                                    ("test3", "sprintf"), ("test3", "CharAryStream")})
        # The baseline is recorded for the relative column, but the report shows only the chosen rows.
        rows = list(csv.DictReader(io.StringIO(out)))
        self.assertEqual({(r["program"], r["technique"]) for r in rows}, recorded - {("test1", "sprintf"),
                                                                                     ("test3", "sprintf")})
        self.assertTrue(all(r["relative"] for r in rows), rows)
        # A count of 100 makes the batches far too short: the warning comes with --count too.
        self.assertRegex(err, r"--count test1 100, test3 100, 1 sample a round: fastest batch \d+\.\d+ ms, about \d+ s "
                              r"for 2 rounds")
        self.assertRegex(err, r"batch lasts \d+\.\d+ ms, under 0\.005 ms")
        self.assertIn("under 0.005 ms", " ".join(data["context"]["warnings"]))
        status, out, err = fakes.main("report", self.results)
        self.assertEqual(status, 0, err)
        self.assertIn("\n- filtered: programs test1, test3; techniques matching `CharAry|strcat`\n", out)

    def test_the_report_against_the_twin(self):
        support.FakeBuild(self.root)
        status, out, err = fakes.main(*self.args("--twin", "on", "--reference", "gcc twin", "--columns", "ratio",
                                                 "--count", "100", "--repetitions", "2", "--programs", "test2"))
        self.assertEqual(status, 0, err)
        self.assertEqual(re.findall(r"(?m)^## .*", out), ["## What this run says", "## Time against gcc twin",
                                                          "## Measured noise: the twin against its original",
                                                          "## Configurations"])
        self.assertRegex(out, r"(?m)^\| program +\| technique +\| set \| +gcc /gcc twin \|$")
        self.assertRegex(out, r"(?m)^\| test2 +\| sprintf +\| +0 \| +\d\.\d\d (faster|slower|same) \|$")

    @unittest.skipIf(fakes.clang_missing(), "clang is not installed")
    def test_a_reference_that_failed_to_build(self):
        support.FakeBuild(self.root)  # no clang build tree: clang fails, gcc is measured
        status, out, err = fakes.main(*self.args("--presets", "gcc,clang", "--reference", "clang", "--twin", "on",
                                                 "--count", "100", "--repetitions", "1", "--programs", "test2"))
        self.assertEqual(status, 1, err)
        self.assertIn("strbench: --reference clang: not measured; the configurations are compared with gcc", err)
        self.assertIn("## Measured noise: the twin against its original\n", out)

    @unittest.skipIf(fakes.clang_missing(), "clang is not installed")
    def test_the_recorded_round_order_is_what_ran(self):
        fake = support.FakeBuild(self.root)
        support.FakeBuild(self.root, preset="clang")
        machine = fakes.Machine()
        programs = ["test2", "test3"]
        rounds = order.cycle_length(3) + 1  # a full cycle and the first round of the next
        ran = fakes.run_on(machine, fake, presets=["gcc,clang"], twin=True, count=100, repetitions=rounds,
                           programs=",".join(programs))
        self.assertEqual(ran.finished.status, 0, ran.log)
        data = results.Results.load(fake.results).data()
        self.assertEqual(data["order"], "williams")
        orders = data["orders"]
        self.assertEqual(len(orders), rounds)
        started = [f"{c} {p}" for c, p, _ in machine.ran()]
        # The twin takes gcc's calibration.
        calibrated = [f"{c} {p}" for p in programs for c in ("gcc", "clang")] * fakes.BEFORE_ROUNDS
        self.assertEqual(started[:len(calibrated)], calibrated)
        executable = {"gcc": "gcc", "clang": "clang", "gcc twin": run.TWIN_DIR}  # its own copies
        self.assertEqual(started[len(calibrated):],
                         [f"{executable[n]} {p}" for names in orders for p in programs for n in names])
        # Over the full cycle, each configuration in each position twice.
        for name, where in order.positions(orders[:-1]).items():
            self.assertEqual(collections.Counter(where), {0: 2, 1: 2, 2: 2}, name)
        self.assertEqual(orders[-1], orders[0])

    def test_the_twin_starts_as_its_original_does(self):
        """Each run of the twin and of gcc in the same slot of a round starts with a path of one length (the
        twin's files lie a directory deeper), the same arguments and the same environment; the environment's
        pad moves from slot to slot and round to round, for both alike."""
        fake = support.FakeBuild(self.root)
        machine = fakes.Machine()
        ran = fakes.run_on(machine, fake, twin=True, count=100, repetitions=4, samples=3, programs="test3")
        self.assertEqual(ran.finished.status, 0, ran.log)
        rounds = machine.started[fakes.BEFORE_ROUNDS:]  # the calibration's runs are gcc's alone
        self.assertEqual(len(rounds), 4 * 3 * 2)
        by_slot = collections.defaultdict(dict)
        ran_ = machine.ran()[fakes.BEFORE_ROUNDS:]
        for i, ((path, env), (configuration, _, arguments)) in enumerate(zip(rounds, ran_)):
            side = "twin" if configuration == run.TWIN_DIR else "gcc"
            by_slot[i // 2][side] = (len(path), arguments, env)  # the sides alternate: a slot is two runs
        self.assertEqual(len(by_slot), 4 * 3)
        files = collections.defaultdict(set)  # each side takes its own copies in turn
        for (path, _), (configuration, _, _) in zip(rounds, ran_):
            files[configuration == run.TWIN_DIR].add(os.path.normpath(path))
        self.assertFalse(files[True] & files[False])
        self.assertTrue(all(1 < len(found) <= copies.COPIES for found in files.values()), files)
        for slot, sides in by_slot.items():
            self.assertEqual(sides["twin"], sides["gcc"], slot)
        self.assertEqual({len(p) for p, _ in rounds}, {len(rounds[0][0])})
        pads = [len(sides["gcc"][2][runner.PAD_VARIABLE]) for sides in by_slot.values()]
        self.assertEqual(len(set(pads)), len(pads))
        self.assertEqual({n % 16 for n in pads}, {0})

    def test_a_program_of_five_input_sets_has_a_row_per_set_in_each_table(self):
        support.FakeBuild(self.root)
        status, out, err = fakes.main(*self.args("--count", "100", "--repetitions", "2", "--programs", "test5"))
        self.assertEqual(status, 0, err)
        expected = [("test5", t, str(s)) for t in support.TEST5_LIBSTDCXX for s in range(5)]
        for heading in ("## Raw times: ns per line, the minimum of the repetitions\n", "## Time against sprintf\n"):
            section = out.split(heading, 1)[1].split("\n## ", 1)[0]
            keys = [tuple(c.strip() for c in line.split("|")[1:4]) for line in section.splitlines()
                    if line.startswith("| test5 ")]
            self.assertEqual(keys, expected, heading)

    def test_a_build_without_a_library_names_its_package(self):
        # Its test4 prints the rows of those features alone, as such a build does.
        report = support.path("gcc-test4.out")
        support.FakeBuild(self.root, f'LC_ALL=C sed -e "s/10000/$n/" -e "/fmt::/d" -e "/absl::/d" "{report}"; exit 0',
                          config={"test4_features": ["to_chars", "ospanstream"], "system": "Linux"})
        with mock.patch.object(presets, "installed", lambda package: False):
            status, out, err = fakes.main(*self.args("--count", "100", "--repetitions", "1", "--programs", "test4"))
        self.assertEqual(status, 0, err)
        self.assertIn("strbench: gcc: test4 without the fmt rows (apt-get install libfmt-dev)", err)
        self.assertIn("strbench: gcc: test4 without the absl rows (apt-get install libabsl-dev)", err)

    def test_progress_in_a_pipe(self):
        support.FakeBuild(self.root)
        status, out, err = fakes.main(*self.args("--count", "100", "--repetitions", "3"))
        self.assertEqual(status, 0, err)
        self.assertNotIn("\r", err)
        lines = err.splitlines()
        # The first line of each phase comes at once; later ones at most every few seconds.
        self.assertRegex(err, rf"(?m)^strbench: calibration, 0/{5 * fakes.BEFORE_ROUNDS} runs, about \d+ s left$")
        self.assertRegex(err, r"(?m)^strbench: measuring, round 1/3, 0/15 runs, about \d+ s left$")
        self.assertTrue([line for line in lines if line.startswith("strbench: round ")][-1]
                        .startswith("strbench: round 3/3: "), err)


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class CheckBuilds(unittest.TestCase):
    def test_measured_when_allowed_and_named_in_the_warnings(self):
        with tempfile.TemporaryDirectory() as root:
            support.FakeBuild(root, preset="asan")
            target = os.path.join(root, "r.json")
            status, out, err = fakes.main("run", "--presets", "asan", "--allow-check-builds", "--no-build",
                                          "--build-root", root, "--results", target, "--count", "100",
                                          "--repetitions", "1", "--programs", "test2", "--counts", "off")
            self.assertEqual(status, 0, err)
            self.assertIn("- **warning**: asan is a check build (sanitizers): its times are not timing figures",
                          out)
            with open(target, encoding="utf-8") as f:
                self.assertTrue(json.load(f)["configurations"][0]["check_build"])


class Presets(unittest.TestCase):
    def test_list_items_with_spaces(self):
        available = {name: None for name in ("gcc", "clang", "mingw")}
        for requested in (["gcc, clang"], ["gcc ,clang", "gcc"], [" gcc", "clang "], ["gcc,", "clang"]):
            with self.subTest(requested):
                self.assertEqual(run.choose(available, requested), ["gcc", "clang"])
        with self.assertRaisesRegex(run.UsageError, r"unknown preset\(s\) clng \(known: gcc, clang, mingw\)"):
            run.choose(available, ["gcc, clng"])


class Twin(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        support.FakeBuild(self.root)
        self.gcc = cmake.read_configuration("gcc", os.path.join(self.root, "gcc"))

    def test_the_twin_runs_fresh_copies_of_the_programs(self):
        stale = os.path.join(self.root, "gcc", run.TWIN_DIR, "bin", "test1")
        os.makedirs(os.path.dirname(stale))
        with open(stale, "w") as f:
            f.write("an older build")
        twin = run.twin_of(self.gcc, ["test1", "test2"])
        self.assertEqual(twin.name, "gcc twin")
        for program in ("test1", "test2"):
            copy, original = twin.program(program), self.gcc.program(program)
            self.assertNotEqual(copy, original)
            self.assertTrue(filecmp.cmp(copy, original, shallow=False), program)
            self.assertTrue(os.access(copy, os.X_OK))
        self.assertFalse(os.path.exists(twin.program("test3")))  # only the programs measured
        os.remove(self.gcc.program("test2"))  # gone from the build: the twin keeps no older copy of it
        self.assertFalse(os.path.exists(run.twin_of(self.gcc, ["test1", "test2"]).program("test2")))
        self.assertEqual({k: v for k, v in twin.config.items() if k != "bin_dir"},
                         {**{k: v for k, v in self.gcc.config.items() if k != "bin_dir"}, cmake.TWIN_KEY: True})

    def test_where_no_copy_can_be_made_the_twin_runs_the_same_files(self):
        with open(os.path.join(self.root, "gcc", run.TWIN_DIR), "w") as f:
            f.write("in the way")
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            twin = run.twin_of(self.gcc, ["test1"])
        self.assertEqual(twin.program("test1"), self.gcc.program("test1"))
        self.assertIn("gcc twin: runs the same files, copying them failed", err.getvalue())


class Copies(unittest.TestCase):
    def test_each_side_runs_fresh_copies_of_its_own_in_turn(self):
        with tempfile.TemporaryDirectory() as root:
            fake = support.FakeBuild(root)
            stale = os.path.join(fake.bin, copies.DIR, "0", "test2")  # an earlier run's, of an older build
            os.makedirs(os.path.dirname(stale))
            with open(stale, "w") as f:
                f.write("an older build\n")
            machine = fakes.Machine()
            ran = fakes.run_on(machine, fake, twin=True, count=100, repetitions=2, samples=6, programs="test2")
            self.assertEqual(ran.finished.status, 0, ran.log)
            rounds = machine.files[-24:]  # 2 rounds of 6 samples of gcc and its twin
            by_side = collections.defaultdict(list)
            for path in rounds:
                by_side[fakes.original(path)].append(path)
            self.assertEqual(sorted(by_side), sorted([os.path.join(root, "gcc", "bin", "test2"),
                                                      os.path.join(root, "gcc", run.TWIN_DIR, "bin", "test2")]))
            for side, paths in by_side.items():  # each half of the rounds (here each round) on its own
                self.assertEqual(paths, [os.path.join(os.path.dirname(side), copies.DIR, str(k % copies.COPIES),
                                                      "test2") for k in (*range(6), *range(6))])
                for path in set(paths):
                    self.assertTrue(filecmp.cmp(path, os.path.join(fake.bin, "test2"), shallow=False))

    def test_a_cell_whose_copies_cannot_be_made_runs_its_own_file(self):
        with tempfile.TemporaryDirectory() as root:
            support.FakeBuild(root)
            gcc = cmake.read_configuration("gcc", os.path.join(root, "gcc"))
            with open(os.path.join(gcc.config["bin_dir"], copies.DIR), "w") as f:
                f.write("in the way")
            rotation = copies.Rotation([(gcc, "test1"), (gcc, "no-such-program")])
            err = io.StringIO()
            with contextlib.redirect_stderr(err):
                rotation.renew()
                rotation.renew()
            self.assertEqual(err.getvalue().count("gcc test1: runs its own file, copying it failed"), 1)
            self.assertEqual([rotation.command(gcc, "test1", 10) for _ in range(2)],
                             [[gcc.program("test1"), "-c10"]] * 2)
            self.assertEqual(rotation.command(gcc, "no-such-program", 10), [gcc.program("no-such-program"), "-c10"])


class Rounds(unittest.TestCase):
    def test_compared_runs_follow_each_other(self):
        gcc, clang = (cmake.BuildTree(n, "build/" + n, {"name": n, "bin_dir": "b"}) for n in ("gcc", "clang"))
        twin = cmake.BuildTree("gcc twin", gcc.build_dir, gcc.config)
        cells = [(c, p) for p in ("test1", "test2") for c in (gcc, clang, twin)]
        for r in range(2 * order.cycle_length(3)):
            runs, names = run.schedule(cells, r)
            self.assertEqual(names, order.round_order(["gcc", "clang", "gcc twin"], r))
            self.assertEqual([(c.name, p) for c, p in runs], [(n, p) for p in ("test1", "test2") for n in names])

    def test_the_comparisons_the_design_is_chosen_for(self):
        # The twin against its original, a configuration of --against REF against its own, every other
        # against the reference column: the first, or --reference where it names one of them.
        names = ["gcc", "clang", "mingw", "gcc@v1", "gcc twin"]
        cases = [(None, None, [("gcc", "clang"), ("gcc", "mingw"), ("gcc", "gcc@v1"), ("gcc twin", "gcc")]),
                 ("@v1", None, [("gcc", "clang"), ("gcc", "mingw"), ("gcc@v1", "gcc"), ("gcc twin", "gcc")]),
                 ("@v1", "mingw", [("mingw", "gcc"), ("mingw", "clang"), ("gcc@v1", "gcc"), ("gcc twin", "gcc")]),
                 (None, "no such column", [("gcc", "clang"), ("gcc", "mingw"), ("gcc", "gcc@v1"),
                                           ("gcc twin", "gcc")])]
        for suffix, reference, expected in cases:
            with self.subTest(suffix=suffix, reference=reference):
                self.assertEqual(run.compared(names, "gcc twin", "gcc", reference, suffix), expected)
        self.assertEqual(run.compared(["gcc"], None, "gcc"), [])

    def test_each_programs_block_runs_on_one_processor(self):
        # Without --cpu a block of two runs a side or more (A B A B) takes the processor the tool is on as
        # it begins, or none where this process may not run there; a block of one run a side is left to
        # the scheduler; with --cpu every block takes that one.
        gcc, clang = (cmake.BuildTree(n, "build/" + n, {"name": n, "bin_dir": "b"}) for n in ("gcc", "clang"))
        cells = [(c, p) for p in ("test1", "test3") for c in (gcc, clang)]
        mine = sorted(os.sched_getaffinity(0))
        for cpu, samples, processors, expected in ((None, 2, [mine[0], mine[-1]] * 2, [mine[0], mine[-1]] * 2),
                                                   (None, 2, [1 << 20] * 4, [None] * 4),
                                                   (None, 1, [mine[0]] * 4, [None] * 4),
                                                   (mine[-1], 2, [None] * 4, [mine[-1]] * 4),
                                                   (mine[-1], 1, [None] * 4, [mine[-1]] * 4)):
            with self.subTest(cpu=cpu, samples=samples, processors=processors):
                data = {"repetitions": 2, "measurements": [], "orders": [],
                        "configurations": [{"name": n, "programs": {}} for n in ("gcc", "clang")]}
                ran = []

                def execute(command, cpu_=None, timeout=None, env=None):
                    ran.append((os.path.basename(command[-2]), cpu_))
                    program = os.path.basename(command[-2])
                    return runner.Outcome(0, support.data(support.FIXTURES[program]), b"", 0.01)

                runs = {"gcc": samples, "clang": samples}
                pacer = mock.Mock(samples=lambda: samples,
                                  design=mock.Mock(runs=runs, samples=samples, at=lambda k: (runs, {}),
                                                   passes_of=lambda name, k, run_: 1))
                given = iter(processors)
                rounds = run.Rounds(cells, {"test1": 10, "test3": 10}, 2, cpu,
                                    {(c.name, p): 5.0 for c, p in cells}, {(c.name, p): 0.1 for c, p in cells},
                                    keep=lambda report: report, pacer=pacer, processor=lambda: next(given))
                run.measure(rounds, mock.Mock(), results.Recorder(data), mock.Mock(), execute=execute,
                            clock=lambda: 0.0)
                block = 2 * samples
                self.assertEqual([p for p, _ in ran], (["test1"] * block + ["test3"] * block) * 2)
                self.assertEqual([[c for _, c in ran[k:k + block]] for k in range(0, len(ran), block)],
                                 [[e] * block for e in expected])

    def test_an_expensive_sides_passes_shared_out_over_its_runs(self):
        # Three samples a round: gcc runs three times, mingw twice, with two passes then one, each run's
        # report holding as many tables; the block runs on one processor, every side running twice or more.
        gcc, mingw = (cmake.BuildTree(n, "build/" + n, {"name": n, "bin_dir": n}) for n in ("gcc", "mingw"))
        cells = [(gcc, "test1"), (mingw, "test1")]
        d = design.Design({"test1": 10}, 3, {"gcc": 1, "mingw": 2}, {"gcc": 3, "mingw": 2}, 1, 0.0, 0.0,
                          expensive=frozenset({"mingw"}), costly_runs=design.TWICE)
        ran = []

        def execute(command, cpu_=None, timeout=None, env=None):
            passes = int(env["STRBENCH_PASSES"])
            ran.append(("mingw" if "mingw" in command[-2] else "gcc", passes, cpu_))
            return runner.Outcome(0, passes * support.data(support.FIXTURES["test1"]), b"", 0.01)

        data = {"repetitions": 1, "measurements": [], "orders": [],
                "configurations": [{"name": n, "programs": {}} for n in ("gcc", "mingw")]}
        rounds = run.Rounds(cells, {"test1": 10000}, 1, None, {(c.name, p): 5.0 for c, p in cells},
                            {(c.name, p): 0.1 for c, p in cells}, keep=lambda report: report,
                            pacer=design.Pacer(d, 10.0), processor=lambda: 0)
        progress = mock.Mock()
        run.measure(rounds, mock.Mock(), results.Recorder(data), progress, execute=execute, clock=lambda: 0.0)
        self.assertEqual([(name, passes) for name, passes, _ in ran],
                         [("gcc", 1), ("mingw", 2), ("gcc", 1), ("mingw", 1), ("gcc", 1)])
        self.assertEqual({cpu_ for _, _, cpu_ in ran}, {run.allowed(0)})
        self.assertEqual(progress.message.call_args_list[:-1], [])  # no run failed: only the round's time

    def test_the_processor_a_process_last_ran_on(self):
        fields = " ".join(str(k) for k in range(4, 60))  # field k reads k: the processor, the 39th, 39
        with tempfile.TemporaryDirectory() as tmp:
            for name, text, expected in (("plain", f"1234 (python3) S {fields}", 39),
                                         ("a name with ') ' in it", f"1234 (a) b) S {fields}", 39),
                                         ("cut short", "1234 (python3) S 1 2", None),
                                         ("not a number", f"1234 (python3) S {fields}".replace(" 39 ", " x "), None),
                                         ("no file", None, None)):
                with self.subTest(name):
                    path = os.path.join(tmp, name)
                    if text is not None:
                        with open(path, "w", encoding="ascii") as f:
                            f.write(text + "\n")
                    self.assertEqual(runner.this_processor(path), expected)
        self.assertIn(runner.this_processor(), os.sched_getaffinity(0) | {None})


if __name__ == "__main__":
    unittest.main()
