"""REF, what the working tree is compared with: a git commit, branch or tag, or another source tree.
Resolves it, lays its sources out under the build root for the time of a with block, and names its
columns (gcc@main).

The sources of a commit come from `git archive`, not from `git worktree add`: an archive writes nothing
into the repository (no worktree entry, no lock, nothing to prune after a crash or a kill), works the
same from a linked worktree, and leaves the user's working tree and its uncommitted changes alone. The
tree holds no submodules, which an archive would leave out."""
from __future__ import annotations

import contextlib
import dataclasses
import os
import re
import shutil
import subprocess
import tarfile
import tempfile

from strbench import BUILD_FOLDER, RESULTS_FOLDER, SOURCE_DIR, children, leftovers
from strbench.errors import RefError

GIT_TIMEOUT = 30
# Copied from the working tree into REF's sources when REF has none: the user's own presets, which git
# ignores, so that a user preset builds on both sides.
USER_FILES = ("CMakeUserPresets.json",)
# Left out when another source tree is copied: its build trees, results and repository.
NOT_SOURCES = {BUILD_FOLDER, RESULTS_FOLDER, ".git"}
# REF's trees under the build root, named with the PID of the run that made them: a later run removes
# those of a killed one.
TREES = leftovers.pattern(r"ref-.+-")
HASH = re.compile(r"[0-9a-f]{4,40}")
# How REF is named, in every message that refuses one.
NAMING = "REF is a commit, branch or tag git knows, e.g. HEAD~1, main, v1.2, or a path to another source tree"


@dataclasses.dataclass(frozen=True)
class Ref:
    text: str  # as the user wrote it
    commit: str | None  # the full hash; None for another source tree
    tree: str | None  # the other source tree's absolute path; None for a commit
    name: str  # what follows the "@" of a column label

    def label(self, column):
        return f"{column}@{self.name}"


def _git(source_dir, *args):
    try:
        return children.run(["git", "-C", str(source_dir), *args], capture_output=True, text=True,
                            timeout=GIT_TIMEOUT)
    except FileNotFoundError:
        raise RefError("git is not installed (apt-get install git)") from None
    except subprocess.TimeoutExpired:
        raise RefError(f"git {args[0]} took more than {GIT_TIMEOUT} s") from None


def resolve(text, source_dir=SOURCE_DIR):
    """The Ref of text: an existing directory with a CMakeLists.txt is another source tree, anything
    else must be a commit that git resolves in source_dir. Raises RefError."""
    if not text or text.startswith("-"):
        raise RefError(f"--against {text!r}: not a commit, branch, tag or source tree; {NAMING}")
    if os.path.isdir(text):
        tree = os.path.abspath(text)
        if not os.path.isfile(os.path.join(tree, "CMakeLists.txt")):
            raise RefError(f"--against {text}: a directory without a CMakeLists.txt, not a source tree; {NAMING}")
        return Ref(text, None, tree, os.path.basename(os.path.normpath(tree)))
    inside = _git(source_dir, "rev-parse", "--is-inside-work-tree")
    if inside.returncode != 0:
        raise RefError(f"--against {text}: {source_dir} is not in a git repository, so only another source "
                       "tree can be compared with: a path to a directory with its CMakeLists.txt")
    found = _git(source_dir, "rev-parse", "--verify", "--quiet", "--end-of-options", text + "^{commit}")
    if found.returncode != 0:
        raise RefError(f"--against {text}: git knows no such commit, branch or tag here; {NAMING} "
                       "(git log --oneline and git branch -a list them)")
    commit = found.stdout.strip()
    name = text
    symbolic = _git(source_dir, "rev-parse", "--symbolic-full-name", text).stdout.strip()
    if not symbolic and HASH.fullmatch(text) and commit.startswith(text):
        name = _git(source_dir, "rev-parse", "--short", commit).stdout.strip() or commit[:12]
    return Ref(text, commit, None, name)


def _archive(ref, source_dir, target):
    with tempfile.TemporaryFile(dir=target) as tar:
        try:
            p = children.run(["git", "-C", str(source_dir), "archive", "--format=tar", ref.commit],
                             stdout=tar, stderr=subprocess.PIPE, timeout=300)
        except (OSError, subprocess.TimeoutExpired) as e:
            raise RefError(f"--against {ref.text}: git archive failed: {e}") from None
        if p.returncode != 0:
            raise RefError(f"--against {ref.text}: git archive failed: {p.stderr.decode(errors='replace').strip()}")
        tar.seek(0)
        with tarfile.open(fileobj=tar) as archive:
            members = archive.getmembers()
            for member in members:
                if member.name.startswith("/") or ".." in member.name.split("/"):
                    raise RefError(f"--against {ref.text}: the archive holds {member.name!r}")
            archive.extractall(target, members)


@contextlib.contextmanager
def materialised(ref, build_root, source_dir=SOURCE_DIR, user_files=USER_FILES):
    """Lays REF's sources out in a new directory under build_root and yields its path; removes it at
    the end of the block, whether it ends normally, by an error or by an interruption."""
    os.makedirs(build_root, exist_ok=True)
    target = tempfile.mkdtemp(prefix=leftovers.tag(f"ref-{re.sub(r'[^A-Za-z0-9._-]', '_', ref.name)}-"),
                              dir=build_root)
    try:
        sources = os.path.join(target, "src")
        if ref.tree:
            try:
                shutil.copytree(ref.tree, sources, symlinks=True,
                                ignore=lambda d, names: [n for n in names if d == ref.tree and n in NOT_SOURCES])
            except (OSError, shutil.Error) as e:
                raise RefError(f"--against {ref.text}: cannot copy the source tree: {e}") from None
        else:
            os.mkdir(sources)
            _archive(ref, source_dir, sources)
        for name in user_files:
            mine, theirs = os.path.join(source_dir, name), os.path.join(sources, name)
            if os.path.isfile(mine) and not os.path.exists(theirs):
                shutil.copy(mine, theirs)
        yield sources
    finally:
        shutil.rmtree(target, ignore_errors=True)
