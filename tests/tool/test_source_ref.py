"""REF for --against, on a scratch git repository: resolving commits, branches, tags and hashes and
their labels; refusing what git cannot resolve; REF's sources laid out and removed again, on an error
and an interruption too, with the user's own tree left as it was."""
import os
import shutil
import subprocess
import tempfile
import unittest

import support  # noqa: F401
from strbench.build import source_ref
from strbench.errors import RefError, UsageError

HAVE_GIT = shutil.which("git") is not None


def git(repo, *args):
    return subprocess.run(["git", "-C", repo, *args], check=True, capture_output=True, text=True).stdout.strip()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


@unittest.skipUnless(HAVE_GIT, "git is not installed")
class SourceRef(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.repo = os.path.join(self.tmp.name, "repo")
        self.build_root = os.path.join(self.tmp.name, "build-root")
        os.mkdir(self.repo)
        git(self.repo, "init", "-q", "-b", "main")
        git(self.repo, "config", "user.email", "t@example.org")
        git(self.repo, "config", "user.name", "t")
        write(os.path.join(self.repo, "CMakeLists.txt"), "project(x)\n")
        write(os.path.join(self.repo, "test1", "techniques.cpp"), "first\n")
        git(self.repo, "add", "-A")
        git(self.repo, "commit", "-qm", "first")
        git(self.repo, "tag", "v1")
        self.first = git(self.repo, "rev-parse", "HEAD")
        write(os.path.join(self.repo, "test1", "techniques.cpp"), "second\n")
        git(self.repo, "commit", "-qam", "second")
        git(self.repo, "branch", "feature")
        # The working tree as a user has it: uncommitted and untracked changes, a user preset file.
        write(os.path.join(self.repo, "test1", "techniques.cpp"), "uncommitted\n")
        write(os.path.join(self.repo, "untracked.txt"), "mine\n")
        write(os.path.join(self.repo, "CMakeUserPresets.json"), "{}\n")

    def tearDown(self):
        self.tmp.cleanup()

    def state(self):
        return (git(self.repo, "status", "--porcelain", "--untracked-files=all"), git(self.repo, "worktree", "list"),
                git(self.repo, "stash", "list"), git(self.repo, "for-each-ref"),
                read(os.path.join(self.repo, "test1", "techniques.cpp")))

    def test_refs_and_their_labels(self):
        short = git(self.repo, "rev-parse", "--short", self.first)
        cases = [("main", "main", "second"), ("feature", "feature", "second"), ("v1", "v1", "first"),
                 ("HEAD~1", "HEAD~1", "first"), (self.first, short, "first"), (self.first[:10], short, "first")]
        for text, name, content in cases:
            with self.subTest(text):
                ref = source_ref.resolve(text, self.repo)
                self.assertEqual(ref.label("gcc"), f"gcc@{name}")
                self.assertEqual(ref.tree, None)
                self.assertEqual(git(self.repo, "show", f"{ref.commit}:test1/techniques.cpp"), content)

    def test_refused_before_anything_is_laid_out(self):
        for text in ("no-such-branch", "v9", "0123456789abcdef", "main..feature", "", "--all"):
            with self.subTest(text):
                with self.assertRaises(RefError) as caught:
                    source_ref.resolve(text, self.repo)
                self.assertIsInstance(caught.exception, UsageError)
                self.assertIn("--against", str(caught.exception))
                # and says how a REF is named
                self.assertIn("a commit, branch or tag git knows, e.g. HEAD~1, main, v1.2, or a path",
                              str(caught.exception))
        outside = os.path.join(self.tmp.name, "plain")
        os.mkdir(outside)
        with self.assertRaisesRegex(RefError, "not in a git repository"):
            source_ref.resolve("main", outside)
        with self.assertRaisesRegex(RefError, "without a CMakeLists.txt"):
            source_ref.resolve(outside, self.repo)
        self.assertFalse(os.path.exists(self.build_root))

    def test_commit_laid_out_and_removed_leaving_the_user_tree_alone(self):
        before = self.state()
        ref = source_ref.resolve("v1", self.repo)
        with source_ref.materialised(ref, self.build_root, self.repo) as sources:
            self.assertTrue(sources.startswith(self.build_root + os.sep))
            self.assertEqual(read(os.path.join(sources, "test1", "techniques.cpp")), "first\n")
            self.assertFalse(os.path.exists(os.path.join(sources, "untracked.txt")))
            self.assertFalse(os.path.exists(os.path.join(sources, ".git")))
            # The user's presets come along, so that a user preset builds on both sides.
            self.assertEqual(read(os.path.join(sources, "CMakeUserPresets.json")), "{}\n")
            self.assertEqual(self.state(), before)
        self.assertEqual(os.listdir(self.build_root), [])
        self.assertEqual(self.state(), before)

    def test_removed_on_an_error_and_an_interruption(self):
        ref = source_ref.resolve("main", self.repo)
        for error in (RuntimeError("build failed"), KeyboardInterrupt()):
            with self.subTest(type(error).__name__):
                with self.assertRaises(type(error)):
                    with source_ref.materialised(ref, self.build_root, self.repo) as sources:
                        self.assertTrue(os.path.isdir(sources))
                        raise error
                self.assertEqual(os.listdir(self.build_root), [])

    def test_another_source_tree_copied_without_its_builds(self):
        other = os.path.join(self.tmp.name, "other")
        write(os.path.join(other, "CMakeLists.txt"), "project(y)\n")
        write(os.path.join(other, "build", "gcc", "big.o"), "object\n")
        write(os.path.join(other, "common", "build", "kept.cpp"), "source\n")
        ref = source_ref.resolve(other, self.repo)
        self.assertEqual((ref.commit, ref.tree, ref.label("gcc")), (None, other, "gcc@other"))
        with source_ref.materialised(ref, self.build_root, self.repo) as sources:
            self.assertFalse(os.path.exists(os.path.join(sources, "build")))
            self.assertEqual(read(os.path.join(sources, "common", "build", "kept.cpp")), "source\n")
        self.assertEqual(os.listdir(self.build_root), [])
        self.assertTrue(os.path.exists(os.path.join(other, "build", "gcc", "big.o")))


if __name__ == "__main__":
    unittest.main()
