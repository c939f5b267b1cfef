"""Configures and builds the programs of one preset."""
from __future__ import annotations

import dataclasses
import json
import os
import subprocess

from strbench import PROGRAMS, SOURCE_DIR, children, log as say
from strbench.build import presets
from strbench.errors import BuildError

CONFIG_FILE = "strbench-config.json"
TWIN_KEY = "strbench_twin"  # set in the twin's copy of the record
LOG_FILE = "strbench-build.log"


@dataclasses.dataclass(frozen=True)
class BuildJob:
    """One configuration to build (or find, with --no-build): its column name, its preset, the source
    tree it is built from (None: this repository), and its label in the log."""
    name: str
    preset: presets.Preset
    source_dir: str | None = None
    label: str | None = None


@dataclasses.dataclass
class BuildTree:
    """A configured build tree, described by the file that CMake records in it."""
    name: str
    build_dir: str
    config: dict

    def program(self, program):
        return os.path.join(self.config["bin_dir"], program + self.config.get("executable_suffix", ""))

    def command(self, program, count):
        return list(self.config.get("emulator") or []) + [self.program(program), f"-c{count}"]

    @property
    def twin(self):
        """Whether this is the run's twin, which runs copies of its original's placement variants."""
        return bool(self.config.get(TWIN_KEY))

    def placements(self, program):
        """[(variant index, path)] of the program's placement variants (the recorded recipes,
        cmake/placements.cmake), in their order; [] where the build records none. Variants an earlier
        build made for the twin alone are left out: the twin takes its original's."""
        suffix = self.config.get("executable_suffix", "")
        return [(i, os.path.join(v["dir"], program + suffix))
                for i, v in enumerate(self.config.get("placements") or [])
                if not v.get("twin") and program in (v.get("order") or {})]

    def counted_program(self, program):
        """The file that counting runs: the first placement variant where it is built (every variant
        runs the same instructions), else the program."""
        placed = self.placements(program)
        return placed[0][1] if placed and os.path.exists(placed[0][1]) else self.program(program)

    @property
    def emulator(self):
        return list(self.config.get("emulator") or [])

    @property
    def wine(self):
        return any(os.path.basename(arg).startswith("wine") for arg in self.emulator)

    @property
    def runs_on(self):
        if self.wine:
            return "wine64" if os.path.basename(self.emulator[-1]) == "wine64" else "wine"
        return os.path.basename(self.emulator[-1]) if self.emulator else "native"

    def emulator_env(self):
        """The VAR=value settings of the emulator command (cmake -E env ...)."""
        return dict(arg.split("=", 1) for arg in self.emulator if "=" in arg and not arg.startswith("-"))


def read_configuration(name, build_dir):
    path = os.path.join(build_dir, CONFIG_FILE)
    try:
        with open(path, encoding="utf-8") as f:
            config = json.load(f)
    except (OSError, ValueError) as e:
        raise BuildError(f"{name}: cannot read {path}: {e}") from None
    return BuildTree(config.get("name") or name, build_dir, config)


def _tail(path, lines=25):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


def _step(command, log, cwd):
    with open(log, "a", encoding="utf-8") as f:
        f.write("$ " + " ".join(command) + "\n")
        f.flush()
        try:
            return children.call(command, cwd=cwd, stdout=f, stderr=subprocess.STDOUT)
        except OSError as e:
            f.write(f"{e}\n")
            return 127


def configure(preset, build_dir=None, source_dir=SOURCE_DIR, is_installed=None):
    """cmake --preset P [-B DIR]; returns the BuildTree. Output goes to a log in the build tree."""
    target = build_dir or preset.default_binary_dir(source_dir)
    command = ["cmake", "--preset", preset.name] + (["-B", build_dir] if build_dir else [])
    return configured(preset.name, command, target, source_dir, "configure failed", is_installed=is_installed)


def configured(name, command, target, source_dir, failure, again=None, is_installed=None):
    """Runs a configure command into target and reads its BuildTree. Where a library probe found
    nothing although the library's package is installed (presets.contradicted: a probe spoiled, by
    another configure of the tree or a fault of the moment, and cached so), configures once more from
    a clean cache (again: that command, else command --fresh). failure: the BuildError's words."""
    os.makedirs(target, exist_ok=True)
    log = os.path.join(target, LOG_FILE)
    with open(log, "w", encoding="utf-8"):
        pass
    for step in (command, again or command + ["--fresh"]):
        if _step(step, log, source_dir) != 0:
            raise BuildError(f"{name}: {failure} (log {log}):\n{_tail(log)}")
        configuration = read_configuration(name, target)
        wrong = presets.contradicted(configuration.config, is_installed)
        if not wrong or step is not command:
            return configuration
        several = len(wrong) > 1
        say(f"{name}: test4's {' and '.join(n for n, _ in wrong)} probe{'s' if several else ''} found nothing "
            f"although {' and '.join(p for _, p in wrong)} {'are' if several else 'is'} installed: configuring "
            "again from a clean cache")
    return configuration


def build(configuration, jobs=None, programs=PROGRAMS, source_dir=SOURCE_DIR):
    """Builds only the programs, which is much faster than the whole tree."""
    log = os.path.join(configuration.build_dir, LOG_FILE)
    placed = [f"{p}_placements" for p in programs if configuration.placements(p)]
    command = ["cmake", "--build", configuration.build_dir, "--target", *programs, *placed]
    if jobs:
        command += ["--parallel", str(jobs)]
    if _step(command, log, source_dir) != 0:
        raise BuildError(f"{configuration.name}: build failed (log {log}):\n{_tail(log)}")
    for program in programs:
        if not os.path.exists(configuration.program(program)):
            raise BuildError(f"{configuration.name}: {configuration.program(program)} is missing after the "
                             "build")
        missing = [path for _, path in configuration.placements(program) if not os.path.exists(path)]
        if missing:
            raise BuildError(f"{configuration.name}: {missing[0]} is missing after the build")
    # The in-process instrument's libraries and host, where the configuration has them: a build that
    # fails leaves its cells to the programs.
    extra = (configuration.config.get("in_process") or {}).get("targets") or []
    if extra and any(p in PROGRAMS for p in programs):
        command = ["cmake", "--build", configuration.build_dir, "--target", *extra]
        if jobs:
            command += ["--parallel", str(jobs)]
        if _step(command, log, source_dir) != 0:
            say(f"{configuration.name}: the in-process instrument's libraries did not build (log {log}); its "
                "programs time it")
