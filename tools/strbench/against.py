"""--against REF: REF's builds, measured as columns of the same rounds beside the working tree's. For
each chosen preset, REF's sources (laid out by source_ref) are configured and built in a tree of their
own next to them, and the configuration is named PRESET@REF. A REF that does not configure or build is
refused before anything is measured, with the preset and a copy of its log, since the sources and their
build trees are removed at the end of the run."""
from __future__ import annotations

import os
import shutil
import threading

from . import build, changes, presets
from .errors import BuildError, RefError, PresetError


def log_copy(build_root, ref, name):
    """Where the log of a REF build that failed is kept."""
    return os.path.join(build_root, f"against-{ref.name}-{name}.log".replace("/", "_"))


def prepare(ref, sources, names, build_root, jobs, programs, say):
    """Configures and builds REF's sources for each preset of names, side by side; returns their
    Configurations, named PRESET@REF, as {preset: Configuration}. Raises RefError for a preset REF does not
    have, or one that fails to configure or build."""
    try:
        available = presets.load(sources)
    except PresetError as e:
        raise RefError(f"--against {ref.text}: {e}") from None
    missing = [n for n in names if n not in available]
    if missing:
        raise RefError(f"--against {ref.text}: no preset {', '.join(missing)} there (known: {', '.join(available)})")
    outcomes = {}

    def prepare_one(name):
        build_dir = os.path.join(os.path.dirname(sources), "build", name)
        try:
            configuration = build.configure(available[name], build_dir, sources)
            build.build(configuration, jobs, programs, sources)
        except BuildError as e:
            kept = log_copy(build_root, ref, name)
            try:
                shutil.copy(os.path.join(build_dir, build.LOG_FILE), kept)
            except OSError:
                kept = "not kept"
            outcomes[name] = RefError(f"--against {ref.text}: {name} does not {_step(e)} at {ref.name} (log {kept})")
            return
        outcomes[name] = build.Configuration(ref.label(name), configuration.build_dir, configuration.config)

    workers = [threading.Thread(target=prepare_one, args=(name,), daemon=True) for name in names]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    for name in names:
        if isinstance(outcomes[name], Exception):
            raise outcomes[name]
    say(f"built {', '.join(ref.label(n) for n in names)} from {ref.commit[:12] if ref.commit else ref.tree}")
    return {n: outcomes[n] for n in names}


def _step(error):
    return "configure" if "configure failed" in str(error) else "build"


def interleave(configurations, refs):
    """Each configuration followed by its REF build (refs: {preset: Configuration}), so that the two
    run next to each other."""
    order = []
    for c in configurations:
        order += [c, refs[c.name]] if c.name in refs else [c]
    return order


def mark(data, ref, refs):
    """Records REF in the results: the run's "against" and the configuration each REF build pairs with."""
    data["against"] = {"ref": ref.text, "commit": ref.commit, "name": ref.name}
    names = {c.name: name for name, c in refs.items()}
    for entry in data["configurations"]:
        if entry["name"] in names:
            entry[changes.REF_OF] = names[entry["name"]]
