"""--against REF's build jobs, the build layer's own, and the refusal of a REF build that failed, on a
source tree of REF made here whose preset builds where its binaryDir says, not in build/PRESET."""
import json
import os
import tempfile
import unittest

import support  # noqa: F401 (the package on sys.path)
from strbench.build import against, cmake, presets, source_ref
from strbench.errors import RefError

REF = source_ref.Ref("HEAD~1", "0" * 40, None, "HEAD~1")
PRESETS = {"version": 6, "configurePresets": [
    {"name": "gcc", "binaryDir": "${sourceDir}/out/${presetName}", "cacheVariables": {"CMAKE_CXX_COMPILER": "g++"}}]}


class RefJobs(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.root = tmp.name
        self.sources = os.path.join(self.root, "ref")
        os.mkdir(self.sources)
        with open(os.path.join(self.sources, "CMakePresets.json"), "w", encoding="utf-8") as f:
            json.dump(PRESETS, f)
        self.here = cmake.BuildJob("gcc", presets.Preset("gcc", {}, None, None), None, "gcc")
        self.jobs = against.jobs(REF, self.sources, [self.here])

    def test_each_preset_followed_by_its_ref_build_from_ref_s_presets(self):
        self.assertEqual([(j.name, j.source_dir, j.label) for j in self.jobs],
                         [("gcc", None, "gcc"), ("gcc@HEAD~1", self.sources, "gcc@HEAD~1")])
        self.assertEqual(self.jobs[1].preset.default_binary_dir(self.sources), os.path.join(self.sources, "out", "gcc"))

    def test_a_failed_ref_build_refused_with_the_log_of_its_tree(self):
        tree = os.path.join(self.sources, "out", "gcc")
        os.makedirs(tree)
        build_root = os.path.join(self.root, "build")
        # Only a REF build is refused: the working tree's own failure is reported as any failed build.
        against.refuse_failed(REF, self.jobs, ["gcc"], build_root)
        for step, log in (("configure", "$ cmake --preset gcc\nCMake Error: broken\n"),
                          ("build", "$ cmake --preset gcc\n$ cmake --build out/gcc\nerror: broken\n")):
            with self.subTest(step):
                with open(os.path.join(tree, cmake.LOG_FILE), "w", encoding="utf-8") as f:
                    f.write(log)
                with self.assertRaisesRegex(RefError, rf"^--against HEAD~1: gcc does not {step} at HEAD~1 "
                                                      r"\(log (\S+)\)$") as refused:
                    against.refuse_failed(REF, self.jobs, ["gcc", "gcc@HEAD~1"], build_root)
                kept = str(refused.exception).rsplit("(log ", 1)[1].rstrip(")")
                self.assertEqual(os.path.dirname(kept), build_root)
                with open(kept, encoding="utf-8") as f:
                    self.assertEqual(f.read(), log)


if __name__ == "__main__":
    unittest.main()
