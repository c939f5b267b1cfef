"""strbench run --against REF on a scratch git repository made here: a commit of this tree, then a
change in the working tree that adds work to one technique, both built for real (gcc) and measured in
the same rounds."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import support

CHANGED = ("test2", "CharAryStream")
ONCE = "    s_charAryStream.rewind();\n    insert_line(s_charAryStream, file, line, value, mark, message);\n"
TWICE = ONCE + ONCE  # the same line built twice, the second time kept


def git(repo, *args):
    return subprocess.run(["git", "-C", repo, "-c", "user.name=t", "-c", "user.email=t@example.org", *args],
                          check=True, capture_output=True, text=True).stdout


def scratch_repository(target):
    """This tree's tracked files as they are now, committed in a new repository."""
    files = git(support.ROOT, "ls-files", "-z").split("\0")
    for name in filter(None, files):
        source = os.path.join(support.ROOT, name)
        if os.path.isfile(source):
            os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
            shutil.copy2(source, os.path.join(target, name))
    git(target, "init", "-q")
    git(target, "add", "-A")
    git(target, "commit", "-qm", "before")


def strbench(repo, *args):
    p = subprocess.run([os.path.join(repo, "strbench"), *args], cwd=repo, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=900)
    return p.returncode, p.stdout, p.stderr


@unittest.skipUnless(shutil.which("g++") and shutil.which("valgrind"), "needs g++ and valgrind")
class Against(unittest.TestCase):
    def test_a_change_to_one_technique(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = os.path.join(tmp, "repo")
            scratch_repository(repo)
            source = os.path.join(repo, "test2", "test2.cpp")
            with open(source, encoding="utf-8") as f:
                text = f.read()
            self.assertIn(ONCE, text)
            with open(source, "w", encoding="utf-8") as f:
                f.write(text.replace(ONCE, TWICE))
            results = os.path.join(tmp, "r.json")
            status, out, err = strbench(repo, "run", "--presets", "gcc", "--against", "HEAD", "--programs", "test2",
                                        "--count", "2000", "--repetitions", "6", "--twin", "off", "--jobs", "4",
                                        "--results", results, "--fail-on", "instructions:+1%")
            self.assertEqual(status, 3, err)
            with open(results, encoding="utf-8") as f:
                data = json.load(f)
            self.assertEqual([(c["name"], c.get("ref_of")) for c in data["configurations"]],
                             [("gcc", None), ("gcc@HEAD", "gcc")])
            self.assertEqual(data["against"]["commit"], git(repo, "rev-parse", "HEAD").strip())
            counted = {(m["configuration"], m["technique"]): m["instructions"] for m in data["measurements"]}
            for technique in ("sprintf", "CharAryStream", "stringstream"):
                with self.subTest(technique):
                    delta = counted["gcc", technique] - counted["gcc@HEAD", technique]
                    if (("test2", technique)) == CHANGED:
                        self.assertGreater(delta, 0)
                    else:
                        self.assertEqual(delta, 0)
            self.assertIn("## Against HEAD", out)
            self.assertRegex(out, r"\| test2 +\| CharAryStream +\| +0 \| gcc +\| .* \| +\+\d+ \(\+\d+\.\d%\) \|")
            self.assertRegex(out, r"\| test2 +\| sprintf +\| +0 \| gcc +\| .* \| += \|")
            listed = re.findall(r"(?m)^  - (test\d) (.+) set (\d), (.+?):", out[out.index("## Regressions"):])
            self.assertEqual([(p, t, label) for p, t, _, label in listed], [(*CHANGED, "gcc against gcc@HEAD")])
            # Nothing left behind, nothing in the user's tree changed.
            self.assertEqual(git(repo, "status", "--porcelain"), " M test2/test2.cpp\n")
            self.assertFalse([n for n in os.listdir(os.path.join(repo, "build")) if n.startswith("ref-")])
            self.assertEqual(git(repo, "worktree", "list").count("\n"), 1)

            # A REF whose tree does not configure is refused before anything is measured, naming the log.
            with open(os.path.join(repo, "CMakeLists.txt"), "a", encoding="utf-8") as f:
                f.write("message(FATAL_ERROR \"broken\")\n")
            git(repo, "commit", "-qam", "broken")
            git(repo, "revert", "--no-edit", "HEAD")
            status, out, err = strbench(repo, "run", "--presets", "gcc", "--against", "HEAD~1", "--programs",
                                        "test2", "--count", "2000", "--repetitions", "2", "--twin", "off",
                                        "--results", results)
            self.assertEqual(status, 2, err)
            log = re.search(r"--against HEAD~1: gcc does not configure at HEAD~1 \(log (\S+)\)", err)
            self.assertTrue(log, err)
            with open(log.group(1), encoding="utf-8") as f:
                self.assertIn("broken", f.read())
            self.assertNotIn("measuring", err)


if __name__ == "__main__":
    unittest.main()
