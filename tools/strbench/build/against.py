"""--against REF: REF's builds, measured as columns of the same rounds beside the working tree's. REF's
sources (laid out by source_ref) give one build job per chosen preset, named PRESET@REF and placed right
after its preset's, so the two run next to each other in every round. A REF that does not configure or
build is refused before anything is measured, naming the preset and a copy of its log, since the
sources and their build trees are removed at the end of the run."""
from __future__ import annotations

import os
import re
import shutil

from strbench.build import cmake, presets, try_tree
from strbench.data.results import REF_OF
from strbench.errors import PresetError, RefError, UsageError


def check(against, no_build):
    """Refuses what cannot go with --against (against: REF as given, or None), before anything is built."""
    if against is not None and no_build:
        raise UsageError("--against builds REF's sources: it cannot go with --no-build")


def jobs(ref, sources, jobs_):
    """The build jobs (cmake.BuildJob) with REF's, from its source tree sources, after each of jobs_.
    Raises RefError for a preset that REF's sources do not have."""
    try:
        available = presets.load(sources)
    except PresetError as e:
        raise RefError(f"--against {ref.text}: {e}") from None
    missing = [j.name for j in jobs_ if j.name not in available]
    if missing:
        raise RefError(f"--against {ref.text}: no preset {', '.join(missing)} there (known: "
                       f"{', '.join(available)})")
    order = []
    for job in jobs_:
        order += [job, cmake.BuildJob(ref.label(job.name), available[job.name], sources, ref.label(job.name))]
    return order


def refuse_failed(ref, jobs_, failed, build_root, try_programs=False):
    """Raises RefError for the first REF build of jobs_ whose name is in failed (it did not configure or
    build), with its log copied beside the build trees, out of the sources that are about to be removed.
    try_programs: the builds are REF's try programs (try_tree.tree)."""
    for job in jobs_:
        if job.name not in failed or job.source_dir is None:
            continue
        preset = job.preset.name
        tree = (try_tree.tree(job.name, None, job.source_dir) if try_programs
                else job.preset.default_binary_dir(job.source_dir))
        log = os.path.join(tree, cmake.LOG_FILE)
        kept = os.path.join(build_root, f"against-{re.sub(r'[^A-Za-z0-9._-]', '_', ref.name)}-{preset}.log")
        try:
            os.makedirs(build_root, exist_ok=True)
            shutil.copy(log, kept)
            with open(kept, encoding="utf-8", errors="replace") as f:
                step = "build" if "--build" in f.read() else "configure"
        except OSError:
            kept, step = "not kept", "configure or build"
        raise RefError(f"--against {ref.text}: {preset} does not {step} at {ref.name} (log {kept})")


def marks(ref, configurations):
    """What the results record of REF: the run's "against", and the configuration each REF build pairs
    with ({REF build: {ref_of: preset}})."""
    suffix = "@" + ref.name
    return ({"against": {"ref": ref.text, "commit": ref.commit, "name": ref.name}},
            {c.name: {REF_OF: c.name.removesuffix(suffix)} for c in configurations
             if c.name.endswith(suffix)})
