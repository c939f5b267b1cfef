"""strbench try on fakes: the try tree's configure step, the compiler's lines of a failed build, the
line check's refusals, and a run of the try programs where one configuration fails to build or is
refused and the others are measured."""
import contextlib
import csv
import io
import json
import os
import pathlib
import tempfile
import unittest
from unittest import mock

import fakes
import support
from strbench.build import cmake, presets, try_tree
from strbench.data import results
from strbench.errors import BuildError, TryRefused

PASS = ['{"status":"rows","registered":1,"limit":27,"rows":[{"row":"digits+memcpy","file":"/src/a.cpp","line":60}]}',
        '{"status":"checked","row":"digits+memcpy","file":"/src/a.cpp","line":60,"calls":14}',
        '{"status":"done","checked":1,"refused":0}']
MISMATCH = ['{"status":"rows","registered":1,"limit":27,"rows":[{"row":"section sign","file":"/src/w.cpp","line":13}]}',
            '{"status":"mismatch","row":"section sign","file":"/src/w.cpp","line":13,"round":1,"input":"test1 set 0",'
            '"offset":7,"expected_byte":58,"got_byte":167}',
            '{"status":"done","checked":0,"refused":1}']
MISMATCH_ERR = ['/src/w.cpp:13: refused "section sign": on test1\'s input set 0, the line differs from sprintf\'s at '
                "byte 7: sprintf's is 0x3a ':', the row's 0xa7",
                '  sprintf: "a.c(1) : test> dummy message\\n"',
                '  row:     "a.c(1) \\xa7 test> dummy message\\n"']


def try_tree_of(root, preset, lines, err=(), status=0):
    """A try tree under root (root/try/PRESET) whose try_check prints lines, err on standard error
    and exits with status; its Configuration."""
    tree = try_tree.tree(preset, root)
    bin_dir = os.path.join(tree, "bin")
    os.makedirs(bin_dir)
    script = os.path.join(bin_dir, "try_check")
    with open(script, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\ncat <<'EOF'\n" + "\n".join(lines) + "\nEOF\ncat >&2 <<'EOF'\n" + "\n".join(err)
                + f"\nEOF\nexit {status}\n")
    os.chmod(script, 0o755)
    config = {"name": preset, "bin_dir": bin_dir, "build_type": "Release", "compiler": "/usr/bin/g++",
              "compiler_id": "GNU", "compiler_version": "12.2.0", "cxx_flags": "-O2", "emulator": [],
              "executable_suffix": "", "linker_flags": "", "stdlib": "libstdc++", "try_sources": ["/src/a.cpp"]}
    with open(os.path.join(tree, cmake.CONFIG_FILE), "w", encoding="utf-8") as f:
        json.dump(config, f)
    return cmake.BuildTree(preset, tree, config)


class TryTree(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_configure_command_seeded_from_the_preset_tree_or_the_preset(self):
        preset = presets.Preset("gcc", {}, os.path.join(self.root, "gcc"), None)
        target = try_tree.tree("gcc", self.root)
        sources = ["/src/a.cpp", "/src/b.cpp"]
        fresh = try_tree.configure_command(preset, sources, target, self.root)
        # Every row of the files timed: an earlier run's refused rows (leave_out) no longer left out.
        self.assertEqual(fresh, ["cmake", "--preset", "gcc", "-B", target, "-DSTRBENCH_BUILD_TESTS=OFF",
                                 "-DSTRBENCH_TRY_SOURCES=/src/a.cpp;/src/b.cpp", "-DSTRBENCH_TRY_REFUSED="])
        os.makedirs(os.path.join(self.root, "gcc"))
        seed = os.path.join(self.root, "gcc", try_tree.SEED_FILE)
        open(seed, "w").close()
        self.assertEqual(try_tree.configure_command(preset, sources, target, self.root),
                         ["cmake", "-S", self.root, "-B", target, "-C", seed,
                          "-DSTRBENCH_TRY_SOURCES=/src/a.cpp;/src/b.cpp", "-DSTRBENCH_TRY_REFUSED="])
        self.assertEqual(target, os.path.join(self.root, "try", "gcc"))
        # The package's source tree is a pathlib.Path: the command is text all the same.
        for command in (try_tree.configure_command(preset, sources, target, pathlib.Path(self.root)),
                        try_tree.configure_command(preset, sources, pathlib.Path(target), pathlib.Path(self.root))):
            self.assertTrue(all(isinstance(part, str) for part in command), command)

    def test_the_libraries_of_the_try_programs_built_or_removed(self):
        tree = try_tree_of(self.root, "gcc", PASS)
        lib = os.path.join(tree.build_dir, "lib")
        paths = {p: os.path.join(lib, f"lib{p}_techniques.so") for p in try_tree.PROGRAMS}
        variants = {p: [os.path.join(lib, "1", f"lib{p}_techniques.so")] for p in try_tree.PROGRAMS}
        tree.config["in_process"] = {
            "host": os.path.join(tree.build_dir, "bin", "strbench_host"), "libraries": {**paths, "test1": "/x.so"},
            "variants": variants, "targets": ["test1_techniques_shared", "test1_techniques_shared_1",
                                              "try_techniques_shared", "try_techniques_shared_1",
                                              "try_sweep_techniques_shared", "try_sweep_techniques_shared_1",
                                              "strbench_host"]}
        steps = []
        for status in (0, 1):
            for path in list(paths.values()) + [v[0] for v in variants.values()]:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                open(path, "w").close()
            with mock.patch.object(cmake, "_step", lambda command, log, cwd: steps.append(command) or status), \
                    contextlib.redirect_stderr(io.StringIO()) as err:
                self.assertEqual(try_tree.build_libraries(tree, 3), status == 0)
            # The suite's libraries are not the try tree's to build.
            self.assertEqual(steps.pop(), ["cmake", "--build", tree.build_dir, "--target", "try_techniques_shared",
                                           "try_techniques_shared_1", "try_sweep_techniques_shared",
                                           "try_sweep_techniques_shared_1", "strbench_host", "--parallel", "3"])
            # A failed build leaves no library of an earlier one, which would time other rows.
            left = [p for p in try_tree.library_files(tree) if os.path.exists(p)]
            self.assertEqual(len(left), 4 if status == 0 else 0)
            self.assertEqual("did not build" in err.getvalue(), status != 0)
        del tree.config["in_process"]
        self.assertFalse(try_tree.build_libraries(tree))
        self.assertEqual(steps, [])

    def test_compiler_lines_of_the_last_step(self):
        log = os.path.join(self.root, "log")
        with open(log, "w", encoding="utf-8") as f:
            f.write("$ cmake --build b --target try_check\n[1/3] Building CXX object x.o\n"
                    "$ cmake --build b --target try try_sweep\n[1/2] Building CXX object try/a.cpp.o\n"
                    "FAILED: try/a.cpp.o\n/usr/bin/clang++ -O2 -o try/a.cpp.o -c /src/a.cpp\n"
                    "/src/a.cpp:7:2: error: #error \"not with clang\"\n"
                    "ninja: build stopped: subcommand failed.\n")
        self.assertEqual(try_tree.compiler_lines(log),
                         "FAILED: try/a.cpp.o\n/src/a.cpp:7:2: error: #error \"not with clang\"\n")

    def test_check_passes_or_refuses_with_the_checker_message(self):
        good = try_tree_of(self.root, "gcc", PASS)
        records = try_tree.check(good)
        self.assertEqual([r["status"] for r in records], ["rows", "checked", "done"])
        self.assertEqual(try_tree.user_rows(records), ["digits+memcpy"])
        wrong = try_tree_of(self.root, "clang", MISMATCH, MISMATCH_ERR, 1)
        with self.assertRaises(TryRefused) as caught:
            try_tree.check(wrong)
        message = str(caught.exception)
        self.assertTrue(message.startswith("clang: the line check refused 'section sign':\n"), message)
        for line in MISMATCH_ERR:
            self.assertIn(line, message)
        self.assertEqual(caught.exception.records[1]["got_byte"], 167)


@unittest.skipIf(fakes.gcc_missing() or fakes.clang_missing(), "the gcc and clang presets' tools are not installed")
class TryRun(unittest.TestCase):
    """run.run of try_sources on gcc and clang: each tree's configure and build stand in (mock), its
    try_check is a script, and the try programs' runs are a fakes.Machine's."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.results = os.path.join(self.root, "r.json")

    def tearDown(self):
        self.tmp.cleanup()

    def run_try(self, trees, build_fails=(), **request):
        def configure(preset, sources, build_root=None, source_dir=None, name=None):
            return trees[preset.name]

        def build(configuration, jobs=None, source_dir=None):
            if configuration.name in build_fails:
                raise BuildError(f"{configuration.name}: the try programs do not build (log x):\n"
                                 "/src/a.cpp:7:2: error: #error \"not with clang\"\n")

        machine = fakes.Machine()
        with mock.patch.object(try_tree, "configure", configure), mock.patch.object(try_tree, "build", build):
            return fakes.run_on(machine, support.FakeBuild(os.path.join(self.root, "fake")), presets=["gcc,clang"],
                                build_root=self.root, no_build=False, results=self.results,
                                try_sources=("/src/a.cpp",), repetitions=6, **request), machine

    def test_each_configuration_measured_failed_or_refused(self):
        for case, clang, fails, message in (
                ("measured", (PASS,), (), None),
                ("does not build", (PASS,), ("clang",), '/src/a.cpp:7:2: error: #error "not with clang"'),
                ("refused", (MISMATCH, MISMATCH_ERR, 1), (), "at byte 7: sprintf's is 0x3a ':', the row's 0xa7")):
            with self.subTest(case), tempfile.TemporaryDirectory() as root:
                self.root = root
                self.results = os.path.join(root, "r.json")
                trees = {"gcc": try_tree_of(root, "gcc", PASS), "clang": try_tree_of(root, "clang", *clang)}
                ran, machine = self.run_try(trees, fails)
                self.assertIsNone(ran.error, ran.log)
                measured = {c for c, _, _ in machine.ran()}
                self.assertEqual(measured, {"gcc", "clang"} if message is None else {"gcc"})
                self.assertEqual({p for _, p, _ in machine.ran()}, {"try", "try_sweep"})
                self.assertEqual(ran.finished.status, 0 if message is None else 1)
                if message:
                    self.assertIn(message, ran.log)
                data = results.Results.load(self.results)
                status, out, err = fakes.main("report", self.results)
                self.assertEqual(status, 0, err)
                section = support.unfolded(out).split("## Your techniques\n", 1)[1].split("\n## ", 1)[0]
                self.assertIn("- gcc, input set 0:\n  - `digits+memcpy` against `sprintf`: ", section)
                self.assertIn("against `to_chars+memcpy`, the fastest suite row: ", section)
                self.assertEqual("clang, input set 1:" in section, message is None)
                self.assertIn("- gcc, over try_sweep's message lengths:\n  - `digits+memcpy` ", section)
                self.assertEqual({m.technique for m in data.measurements if m.program == "try_sweep"},
                                 {"sprintf", "digits+memcpy"})

    def test_a_line_check_that_never_ends_is_stopped_at_the_timeout(self):
        hanging = try_tree_of(self.root, "clang", PASS)
        with open(hanging.program(try_tree.CHECK), "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nexec sleep 600\n")
        trees = {"gcc": try_tree_of(self.root, "gcc", PASS), "clang": hanging}
        ran, machine = self.run_try(trees, timeout=5.0)  # long enough for the script of gcc on a busy machine
        self.assertIsNone(ran.error, ran.log)
        self.assertIn("clang: the line check was stopped after 5 s: a row that does not return, or a machine too "
                      "slow for the limit (--timeout sets it)", ran.log)
        self.assertNotIn("timed out after", ran.log)
        self.assertEqual({c for c, _, _ in machine.ran()}, {"gcc"})
        self.assertEqual(ran.finished.status, 1)

    def test_the_exports_carry_the_files_rows(self):
        trees = {"gcc": try_tree_of(self.root, "gcc", PASS), "clang": try_tree_of(self.root, "clang", PASS)}
        ran, _ = self.run_try(trees)
        self.assertIsNone(ran.error, ran.log)
        outputs = {}
        for form in ("json", "csv", "gbench", "bencher"):
            status, outputs[form], err = fakes.main("report", self.results, "--format", form)
            self.assertEqual(status, 0, err)
        found = json.loads(outputs["json"])["techniques"]
        rows = {(r["column"], r["input_set"]): r for r in found["rows"]}
        self.assertEqual(set(rows), {(c, s) for c in ("gcc", "clang") for s in (0, 1)})
        for row in rows.values():
            self.assertEqual(row["technique"], "digits+memcpy")
            self.assertIn(row["best_row"], ("to_chars+memcpy", "std::string static"))
            self.assertEqual(set(row["against_best"]), {"ratio", "low", "high", "p", "q", "rounds", "verdict"})
            self.assertIsNotNone(row["against_baseline"]["verdict"])
        self.assertEqual({(c["column"], c["technique"]) for c in found["costs"]},
                         {("gcc", "digits+memcpy"), ("clang", "digits+memcpy")})
        records = list(csv.DictReader(io.StringIO(outputs["csv"])))
        mine = [r for r in records if r["program"] == "try" and r["technique"] == "digits+memcpy"]
        self.assertEqual(len(mine), 4)
        self.assertTrue(all(r["best_row"] and r["against_best_verdict"] for r in mine))
        self.assertTrue(all(r["best_row"] == "" for r in records if r["technique"] != "digits+memcpy"))
        names = [b["name"] for b in json.loads(outputs["gbench"])["benchmarks"]]
        self.assertTrue(any("try" in n and "digits+memcpy" in n for n in names), names[:5])
        self.assertTrue(any("digits+memcpy" in name for name in json.loads(outputs["bencher"])))


class Options(unittest.TestCase):
    def test_try_takes_run_options_and_absolute_sources(self):
        from strbench import options
        with tempfile.NamedTemporaryFile(suffix=".cpp") as f:
            command = options.parse(["try", os.path.relpath(f.name), "--presets", "gcc", "--budget", "5",
                                     "--counts", "off", "--format", "csv"])
            self.assertEqual(command.request.try_sources, (f.name,))
            self.assertEqual((command.request.presets, command.request.budget, command.request.counts,
                              command.report.form), (["gcc"], 5.0, False, "csv"))
            self.assertEqual(options.parse(["try", f.name, "--against", "HEAD"]).request.against, "HEAD")
        status, _, err = fakes.main("try", "no-such-file.cpp")
        self.assertEqual(status, 2)
        self.assertIn("no such technique file: no-such-file.cpp", err)

    def test_a_path_the_build_cannot_carry_refused_before_the_build(self):
        for name, char in (("cost$1.cpp", "$"), ("a;b.cpp", ";"), ("line\nbreak.cpp", "\n")):
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp, \
                    mock.patch.object(try_tree, "configure", side_effect=AssertionError("configured")):
                path = os.path.join(tmp, name)
                pathlib.Path(path).write_text("// a technique\n")
                status, out, err = fakes.main("try", path, "--presets", "gcc")
                self.assertEqual(status, 2, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(f"its path holds {char!r}", err)
                self.assertIn("rename the file or copy it", err)


class AtRef(unittest.TestCase):
    def test_a_file_of_this_tree_is_taken_as_it_is_at_ref(self):
        with tempfile.TemporaryDirectory() as here, tempfile.TemporaryDirectory() as ref:
            for tree in (here, ref):
                os.makedirs(os.path.join(tree, "docs"))
                pathlib.Path(tree, "docs", "tracked.cpp").write_text("// a technique\n")
            pathlib.Path(here, "docs", "new.cpp").write_text("// only here\n")
            with tempfile.NamedTemporaryFile(suffix=".cpp") as outside:
                for case, source, expected in (
                        ("in both trees", os.path.join(here, "docs", "tracked.cpp"),
                         os.path.join(ref, "docs", "tracked.cpp")),
                        ("not at REF", os.path.join(here, "docs", "new.cpp"), os.path.join(here, "docs", "new.cpp")),
                        ("outside the tree", outside.name, outside.name)):
                    with self.subTest(case):
                        self.assertEqual(try_tree.at_ref((source,), ref, here), (expected,))

    def test_a_tree_without_the_try_programs_is_refused(self):
        with tempfile.TemporaryDirectory() as old:
            preset = presets.Preset("gcc", {}, os.path.join(old, "build", "gcc"), None)
            with self.assertRaisesRegex(BuildError, "gcc@v1: .* has no try programs"):
                try_tree.configure(preset, ("/src/a.cpp",), None, old, "gcc@v1")


if __name__ == "__main__":
    unittest.main()
