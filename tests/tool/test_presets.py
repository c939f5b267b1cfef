"""The presets of the repository and the user's own CMakeUserPresets.json: inheritance across the
two files, includes, the errors, and a real configure of a user preset."""
import contextlib
import io
import json
import os
import shutil
import tempfile
import unittest
from unittest import mock

import support
from strbench.build import cmake, presets
from strbench.measure import run
from strbench.errors import PresetError, UsageError

REPOSITORY = os.path.join(support.ROOT, "CMakePresets.json")
# Build trees, results and the user's own presets stay behind when the tree is copied.
LEFT_OUT = {"build", "results", ".git", "CMakeUserPresets.json", "__pycache__"}


def user_file(presets_list, include=None):
    data = {"version": 6, "configurePresets": presets_list}
    if include:
        data["include"] = include
    return data


# test4's probes given their findings, which spares a configure compiling them.
PROBES_OFF = {f"STRBENCH_PROBE_{name}": "OFF" for name in ("to_chars", "std_format", "ospanstream", "fmt", "absl")}
O3 = {"name": "gcc-O3", "inherits": "gcc", "cacheVariables": {"CMAKE_CXX_FLAGS_RELEASE": "-O3"}}
NATIVE = {"name": "gcc-native", "inherits": "gcc", "cacheVariables": {"CMAKE_CXX_FLAGS": "-march=native"}}


class UserPresets(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.source = self.tmp.name
        shutil.copy(REPOSITORY, self.source)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data):
        path = os.path.join(self.source, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(data, f)

    def test_without_a_user_file_only_the_repository_presets(self):
        with open(REPOSITORY, encoding="utf-8") as f:
            visible = [p["name"] for p in json.load(f)["configurePresets"] if not p.get("hidden")]
        self.assertEqual(list(presets.load(self.source)), visible)

    def test_user_preset_resolved_through_the_repository_presets(self):
        self.write("CMakeUserPresets.json", user_file([O3]))
        found = presets.load(self.source)
        self.assertEqual(list(found)[-1], "gcc-O3")
        o3, gcc = found["gcc-O3"], found["gcc"]
        # From the user's file, from gcc, and from gcc's own parent base.
        self.assertEqual(o3.cache["CMAKE_CXX_FLAGS_RELEASE"], "-O3")
        self.assertEqual(o3.cxx_compiler, "g++")
        self.assertEqual(o3.cache["STRBENCH_CONFIG_NAME"], "${presetName}")
        self.assertEqual(o3.generator, gcc.generator)
        self.assertEqual(o3.default_binary_dir(self.source), os.path.join(self.source, "build", "gcc-O3"))
        self.assertFalse(o3.check_build)
        self.assertEqual(gcc.cache["CMAKE_CXX_FLAGS_RELEASE"], "-O2 -DNDEBUG")

    def test_included_files_relative_to_the_including_file(self):
        self.write("presets/variants.json", user_file([NATIVE], include=["more.json"]))
        # The first parent wins, with what it inherited itself: gcc-native brings gcc's -O2 -DNDEBUG.
        self.write("presets/more.json", user_file([{"name": "gcc-native-O3", "inherits": ["gcc-O3", "gcc-native"]},
                                                   {"name": "gcc-native-O2", "inherits": ["gcc-native", "gcc-O3"]}]))
        self.write("CMakeUserPresets.json", user_file([O3], include=["presets/variants.json"]))
        found = presets.load(self.source)
        self.assertTrue({"gcc-O3", "gcc-native", "gcc-native-O3", "gcc-native-O2"} <= set(found))
        for name, release in (("gcc-native-O3", "-O3"), ("gcc-native-O2", "-O2 -DNDEBUG")):
            cache = found[name].cache
            self.assertEqual((cache["CMAKE_CXX_FLAGS"], cache["CMAKE_CXX_FLAGS_RELEASE"]), ("-march=native", release))

    def test_a_default_run_says_that_user_presets_join_it(self):
        self.write("CMakeUserPresets.json", user_file([O3, NATIVE]))
        found = presets.load(self.source)
        self.assertEqual([n for n, p in found.items() if p.user], ["gcc-O3", "gcc-native"])
        for asked, note in ((None, "gcc-O3, gcc-native: presets of your CMakeUserPresets.json, which a run without "
                                   "--presets measures beside the repository's"),
                            (["gcc", "gcc-native"], None)):
            with self.subTest(asked), mock.patch.object(presets, "load", lambda: found), \
                    contextlib.redirect_stderr(io.StringIO()) as err:
                run.setup(run.Request(presets=asked, counts=False, results=os.path.join(self.source, "r.json")))
            if note:
                self.assertIn(note, err.getvalue())
            else:
                self.assertNotIn("CMakeUserPresets", err.getvalue())

    def test_known_presets_named_in_the_usage_error(self):
        self.write("CMakeUserPresets.json", user_file([O3]))
        available = presets.load(self.source)
        self.assertEqual(run.choose(available, ["gcc,gcc-O3"]), ["gcc", "gcc-O3"])
        with self.assertRaisesRegex(UsageError, r"unknown preset\(s\) gcc-O2 \(known: .*gcc, .*gcc-O3\)"):
            run.choose(available, ["gcc-O2"])

    def test_broken_user_files_refused(self):
        cases = [
            ("an unknown parent", user_file([{"name": "x", "inherits": "gcc-O9"}]), "'gcc-O9' is inherited"),
            ("a name taken", user_file([{"name": "gcc", "inherits": "base"}]), "'gcc' is defined twice"),
            ("a missing include", user_file([O3], include=["nowhere.json"]), "cannot read .*nowhere.json"),
            ("not JSON", "{", "cannot read .*CMakeUserPresets.json"),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                path = os.path.join(self.source, "CMakeUserPresets.json")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(data if isinstance(data, str) else json.dumps(data))
                with self.assertRaisesRegex(PresetError, message):
                    presets.load(self.source)


@unittest.skipUnless(shutil.which("g++") and shutil.which("cmake") and shutil.which("ninja"),
                     "g++, cmake or ninja is not installed")
class ConfigureUserPreset(unittest.TestCase):
    def test_flags_recorded_in_the_configuration(self):
        with tempfile.TemporaryDirectory() as tmp:
            source = os.path.join(tmp, "src")
            shutil.copytree(support.ROOT, source, ignore=lambda d, names: [n for n in names if n in LEFT_OUT])
            variant = dict(O3, cacheVariables={"CMAKE_CXX_FLAGS_RELEASE": "-O3", "CMAKE_CXX_FLAGS": "-march=native",
                                               "STRBENCH_BUILD_TESTS": "OFF", **PROBES_OFF})
            with open(os.path.join(source, "CMakeUserPresets.json"), "w", encoding="utf-8") as f:
                json.dump(user_file([variant]), f)
            preset = presets.load(source)["gcc-O3"]
            configuration = cmake.configure(preset, os.path.join(tmp, "build", "gcc-O3"), source_dir=source)
        self.assertEqual(configuration.name, "gcc-O3")
        self.assertEqual(configuration.config["compiler_id"], "GNU")
        self.assertEqual(configuration.config["cxx_flags"].split(), ["-march=native", "-O3"])

    def test_a_measured_preset_compiles_every_source_with_ndebug(self):
        """A user preset that inherits gcc's release flags: each compile line of the tree defines NDEBUG, as
        a user's release build does, and the record says so."""
        with tempfile.TemporaryDirectory() as tmp:
            source = os.path.join(tmp, "src")
            shutil.copytree(support.ROOT, source, ignore=lambda d, names: [n for n in names if n in LEFT_OUT])
            variant = {"name": "gcc-as-is", "inherits": "gcc",
                       "cacheVariables": {"STRBENCH_BUILD_TESTS": "OFF", "STRBENCH_TOOL_TESTS": "OFF", **PROBES_OFF}}
            with open(os.path.join(source, "CMakeUserPresets.json"), "w", encoding="utf-8") as f:
                json.dump(user_file([variant]), f)
            tree = os.path.join(tmp, "build", "gcc-as-is")
            configuration = cmake.configure(presets.load(source)["gcc-as-is"], tree, source_dir=source)
            with open(os.path.join(tree, "build.ninja"), encoding="utf-8") as f:
                compiles = [line.split() for line in f if line.startswith("  FLAGS = ")]
        self.assertIn("-DNDEBUG", configuration.config["cxx_flags"].split())
        self.assertTrue(compiles)
        self.assertEqual([line for line in compiles if "-DNDEBUG" not in line], [])


class RepositoryPresets(unittest.TestCase):
    def test_every_measured_preset_builds_without_assertions(self):
        """The timed builds are release builds as users make them: -DNDEBUG in the release flags; only the
        check builds (sanitizers) keep their assertions."""
        measured = {name: p for name, p in presets.load().items() if not (p.check_build or p.user)}
        self.assertIn("gcc", measured)
        for name, preset in measured.items():
            with self.subTest(name):
                self.assertEqual(preset.cache.get("CMAKE_BUILD_TYPE"), "Release")
                self.assertIn("-DNDEBUG", preset.cache.get("CMAKE_CXX_FLAGS_RELEASE", "").split())


def fake_compiler(directory, name, refuses):
    """A compiler that fails when an argument contains refuses, and succeeds otherwise."""
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\nfor a in "$@"; do case "$a" in *{refuses}*) exit 1;; esac; done\nexit 0\n')
    os.chmod(path, 0o755)
    return path


class Problems(unittest.TestCase):
    def test_the_fuzzing_runtimes(self):
        flags = "-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
        with tempfile.TemporaryDirectory() as tmp:
            for name, package in (("clang++-19", "libclang-rt-19-dev"), ("clang++", "libclang-rt-dev")):
                with self.subTest(name):
                    compiler = fake_compiler(tmp, name, "-fsanitize=fuzzer")
                    preset = presets.Preset("fuzz", {"CMAKE_CXX_COMPILER": compiler, "CMAKE_CXX_FLAGS": flags},
                                            None, None)
                    self.assertIn(f"{compiler} cannot link a libFuzzer target (apt-get install {package})",
                                  presets.problems(preset))
            linking = fake_compiler(tmp, "clang++-18", "nothing")
            preset = presets.Preset("fuzz", {"CMAKE_CXX_COMPILER": linking, "CMAKE_CXX_FLAGS": flags}, None, None)
            self.assertFalse([p for p in presets.problems(preset) if "libFuzzer" in p])

    def test_the_preset_files_fuzz_preset(self):
        # The fuzz preset of CMakePresets.json is the one the check applies to.
        fuzz = presets.load()["fuzz"]
        self.assertIn("-fsanitize=fuzzer", fuzz.cxx_flags)
        self.assertEqual(presets.sanitizer_package(fuzz.cxx_compiler), "libclang-rt-19-dev")


if __name__ == "__main__":
    unittest.main()
