"""Link-time optimisation asked for at configure time is built, with the sink and the tick source
compiled without it, or refused with the reason; it is never dropped. Configures the native presets
whose compiler is installed in temporary build trees."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRESETS = {"gcc": "g++", "clang": "clang++-19"}
# Kept out of link-time optimisation; everything else is built with it.
PLAIN = {"common/dummy_puts.cpp", "common/perfcnt_platform.cpp"}
REFUSAL = "cannot optimise at link time"


def lto_flag(command):
    return any(arg.startswith("-flto") for arg in command.split())


class LinkTime(unittest.TestCase):
    def check(self, preset):
        with tempfile.TemporaryDirectory() as build_dir:
            configure = subprocess.run(
                ["cmake", "--preset", preset, "-B", build_dir, "-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON",
                 "-DSTRBENCH_BUILD_TESTS=OFF", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
                cwd=ROOT, capture_output=True, text=True, timeout=600)
            output = " ".join((configure.stdout + configure.stderr).split())
            if configure.returncode != 0:
                self.assertIn(REFUSAL, output)
                return "refused"
            built = subprocess.run(["cmake", "--build", build_dir, "--target", "test1", "--parallel", "4"],
                                   capture_output=True, text=True, timeout=600)
            self.assertEqual(built.returncode, 0, built.stdout[-2000:])
            with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
                commands = {os.path.relpath(c["file"], ROOT): c["command"] for c in json.load(f)}
            for source in ("common/dummy_puts.cpp", "common/perfcnt_platform.cpp", "test1/techniques.cpp",
                           "common/message_line.cpp"):
                with self.subTest(preset=preset, source=source):
                    self.assertEqual(lto_flag(commands[source]), source not in PLAIN)
            # The sink is still a function of its own that the timed loop calls.
            symbols = subprocess.run(["nm", "-C", os.path.join(build_dir, "bin", "test1")], capture_output=True,
                                     text=True, timeout=60).stdout
            self.assertRegex(symbols, r"\bT dummy_puts\(char const\*\)")
            run = subprocess.run([os.path.join(build_dir, "bin", "test1"), "-c10"], capture_output=True,
                                 timeout=60)
            self.assertEqual(run.returncode, 0)
            return "built"

    def test_presets(self):
        outcomes = {}
        for preset, compiler in PRESETS.items():
            if shutil.which(compiler) and shutil.which("ninja"):
                outcomes[preset] = self.check(preset)
        if not outcomes:
            self.skipTest("neither g++ nor clang++-19 is installed")
        print(f"link-time optimisation: {outcomes}", file=sys.stderr)
        # g++ brings its own archiver wrapper (gcc-ar): there it must build.
        if "gcc" in outcomes:
            self.assertEqual(outcomes["gcc"], "built")


if __name__ == "__main__":
    unittest.main()
