"""The test command: cmake --workflow for each preset, on a fake cmake that notes what it was given."""
import contextlib
import fcntl
import io
import json
import os
import tempfile
import unittest
from unittest import mock

import support  # noqa: F401 (the package on sys.path)
from strbench.build import lock, presets, workflow


def fake_cmake(directory, status):
    """A cmake that appends its arguments and parallel levels to directory/calls and exits with status."""
    path = os.path.join(directory, "cmake")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\necho "$* | ${{CMAKE_BUILD_PARALLEL_LEVEL:-}} | ${{CTEST_PARALLEL_LEVEL:-}}" '
                f'>> "{directory}/calls"\nexit {status}\n')
    os.chmod(path, 0o755)


class Workflow(unittest.TestCase):
    def run_test(self, names, status=0, jobs=None, environment=None, held=(), windows32=()):
        """workflow.test of presets compiled by sh, their build trees in a temporary folder, those of held
        locked by another run, those of windows32 32-bit Windows builds; returns (exit status, output, calls
        of cmake)."""
        with tempfile.TemporaryDirectory() as tmp, contextlib.ExitStack() as others:
            fake_cmake(tmp, status)
            windows = {"CMAKE_SYSTEM_NAME": "Windows", "CMAKE_SYSTEM_PROCESSOR": "i686"}
            available = {name: presets.Preset(name, {"CMAKE_CXX_COMPILER": "sh",
                                                     **(windows if name in windows32 else {})},
                                              os.path.join(tmp, "build", name), None) for name in names}
            others.enter_context(mock.patch.object(presets, "_wine_problem", lambda preset: None))
            for name in held:
                tree = os.path.join(tmp, "build", name)
                os.makedirs(tree)
                holder = others.enter_context(open(os.path.join(tree, lock.LOCK_FILE), "w", encoding="utf-8"))
                holder.write(json.dumps({"pid": 4242, "started": "2030-01-02T03:04:05+00:00"}))
                holder.flush()
                fcntl.flock(holder, fcntl.LOCK_EX)
            levels = ("CTEST_PARALLEL_LEVEL", "CMAKE_BUILD_PARALLEL_LEVEL")
            given = {k: v for k, v in os.environ.items() if k not in levels}
            given.update(environment or {}, PATH=tmp + os.pathsep + os.environ["PATH"])
            out = io.StringIO()
            with mock.patch.dict(os.environ, given, clear=True), contextlib.redirect_stdout(out):
                result = workflow.test(names, available, jobs)
            calls = []
            if os.path.exists(os.path.join(tmp, "calls")):
                with open(os.path.join(tmp, "calls"), encoding="utf-8") as f:
                    calls = [line.rstrip("\n").split(" | ") for line in f]
        return result, out.getvalue(), calls

    def test_the_tests_run_side_by_side(self):
        processors = str(len(os.sched_getaffinity(0)))
        for jobs, environment, levels in ((None, None, ["", processors]), (3, None, ["3", "3"]),
                                          (None, {"CTEST_PARALLEL_LEVEL": "2"}, ["", "2"])):
            with self.subTest(jobs=jobs, environment=environment):
                status, out, calls = self.run_test(["gcc", "clang"], jobs=jobs, environment=environment)
                self.assertEqual(status, 0, out)
                self.assertEqual(calls, [[f"--workflow --preset {name}", *levels] for name in ("gcc", "clang")])
                self.assertIn("configurations: 2 passed, 0 failed", out)

    def test_a_failed_workflow_fails_the_command(self):
        status, out, calls = self.run_test(["gcc"], status=8)
        self.assertEqual(status, 1)
        self.assertRegex(out, r"gcc: FAILED \(\d+ s, exit status 8\)")
        self.assertIn("configurations: 0 passed, 1 failed", out)

    def test_a_tree_another_run_holds_is_not_tested(self):
        # Refused as a request that cannot be carried out, whatever the others did; test has no --build-root.
        for status_of_others in (0, 8):
            with self.subTest(status_of_others):
                status, out, calls = self.run_test(["gcc", "clang"], status=status_of_others, held=["gcc"])
                self.assertEqual(status, 2)
                self.assertEqual([call[0] for call in calls], ["--workflow --preset clang"])
                self.assertRegex(out, r"gcc: FAILED \(.*/build/gcc is in use by another strbench run \(PID 4242, "
                                      r"started 2030-01-02T03:04:05\+00:00\); wait for it to end\)")
                self.assertNotIn("--build-root", out)

    def test_a_windows_build_the_kernel_cannot_start_is_built_and_its_tests_skipped(self):
        with tempfile.TemporaryDirectory() as tmp:
            refused = os.path.join(tmp, "i386-program")  # not a program this kernel starts: Exec format error
            with open(refused, "wb") as f:
                f.write(b"\x7fELF\x01\x01\x01")
            os.chmod(refused, 0o755)
            for status, outcome, closing in ((0, "skipped", "configurations: 1 passed, 0 failed, 1 skipped"),
                                             (2, "FAILED", "configurations: 0 passed, 2 failed")):
                with self.subTest(status=status):
                    result, out, calls = self.run_test(["gcc", "mingw"], status=status, windows32=["mingw"],
                                                       environment={"STRBENCH_IA32_PROBE": refused})
                    self.assertEqual(result, 1 if status else 0, out)
                    self.assertEqual([call[0] for call in calls],
                                     ["--workflow --preset gcc", "--preset mingw"] + (
                                         [] if status else ["--build --preset mingw"]))
                    self.assertIn(closing, out.splitlines())
                    self.assertRegex(out, rf"mingw: {outcome} \(.*this kernel runs no 32-bit programs \(IA32 "
                                          r"emulation is off\), so wine cannot start 32-bit Windows programs"
                                     if not status else rf"mingw: {outcome} \(\d+ s, exit status 2\)")

    def test_a_windows_build_the_kernel_starts_runs_its_workflow(self):
        status, out, calls = self.run_test(["mingw"], windows32=["mingw"],
                                           environment={"STRBENCH_IA32_PROBE": "/bin/true"})
        self.assertEqual((status, [call[0] for call in calls]), (0, ["--workflow --preset mingw"]), out)
        self.assertIn("configurations: 1 passed, 0 failed", out.splitlines())


if __name__ == "__main__":
    unittest.main()
