"""The configuration record (cmake/config_record.cmake) of a tiny project, configured with a quote, a
backslash and control characters in its values: Python's json reads every value back unchanged."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OPTS = None

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(record LANGUAGES CXX)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${{CMAKE_BINARY_DIR}}/bin")
include("{record}")
"""


class Record(unittest.TestCase):
    def test_values_with_quotes_backslashes_and_control_characters_read_back_unchanged(self):
        flags = '-DX="a b" -DP=C:\\x'
        name = 'n"q\\\te\x1b'
        emulator = ['env', 'A=x"y', 'B=C:\\w']
        with tempfile.TemporaryDirectory() as tmp:
            record = os.path.join(ROOT, "cmake", "config_record.cmake").replace("\\", "/")
            with open(os.path.join(tmp, "CMakeLists.txt"), "w", encoding="utf-8") as f:
                f.write(PROJECT.format(record=record))
            build = os.path.join(tmp, "build")
            cmd = [OPTS.cmake, "-S", tmp, "-B", build, "-DCMAKE_BUILD_TYPE=", "-DCMAKE_CXX_FLAGS=" + flags,
                   "-DSTRBENCH_CONFIG_NAME=" + name, "-DCMAKE_CROSSCOMPILING_EMULATOR=" + ";".join(emulator)]
            if OPTS.generator:
                cmd += ["-G", OPTS.generator]
            p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
            self.assertEqual(0, p.returncode, p.stdout)
            with open(os.path.join(build, "strbench-config.json"), encoding="utf-8") as f:
                recorded = json.load(f)
        self.assertEqual(flags, recorded["cxx_flags"])
        self.assertEqual(name, recorded["name"])
        self.assertEqual(emulator, recorded["emulator"])
        self.assertEqual(os.path.join(build, "bin").replace("\\", "/"), recorded["bin_dir"])
        self.assertIs(False, recorded["cstring"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--generator", default="")
    OPTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
