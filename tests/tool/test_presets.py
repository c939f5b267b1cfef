"""What a preset needs installed: the package named for each missing piece."""
import os
import tempfile
import unittest

import support  # noqa: F401 (the package on sys.path)
from strbench import presets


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
