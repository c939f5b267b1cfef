"""The files the rounds run: each (configuration, program) its placement variants in turn where its
build has them (cmake/placements.cmake: the same objects linked with the code shifted and in another
order), else fresh copies of its program, made before the first round and taken in turn. The twin and
its original both run fresh copies of the original's variants, each side files of its own, so that
the two differ in nothing but where their files lie. Two files of one build can differ in speed by a few percent
for as long as they stay where they are (where their pages lie), as much as a small change of the code
does; a side that always runs one file carries that file's offset into every round, which the paired
test then takes for a difference, and a twin, another file, cannot measure it. Taking eight copies in
turn averages the offsets of eight files on each side (docs/trust.md: copies made again every round
put the offsets into each round's noise instead, and the runs told apart less)."""
from __future__ import annotations

import os
import shutil

from strbench import log

COPIES = 8
DIR = ".copies"  # in the program's directory: DIR/K/PROGRAM


def copy_into(path, folder):
    """A copy of the file at path in folder (made as needed), under its own name, written whole or not at
    all; returns the copy's path. Raises OSError."""
    target = os.path.join(folder, os.path.basename(path))
    os.makedirs(folder, exist_ok=True)
    shutil.copy2(path, target + ".partial")
    os.replace(target + ".partial", target)
    return target


class Rotation:
    """The files of the (cmake.BuildTree, program) cells: renew() finds their placement variants or makes
    their copies afresh, command() gives a cell's runs its files in turn, variant() the placement variant
    of its last run. A cell whose copies cannot be made runs its own file (said once), and one without
    a file reports that when it runs."""

    def __init__(self, cells, copies=COPIES):
        self.cells = list(cells)
        self.copies = copies
        self.paths = {}  # {(configuration name, program): [paths]}
        self.variants = {}  # {(configuration name, program): [placement variant index per path]}
        self.turns = {}  # {(key, stream): the last turn}
        self.last = {}  # {key: the index of the last command's file}
        self.failed = set()
        self.uncopied = set()  # the cells whose variants could not be copied (said)

    def renew(self):
        twinned = {c.build_dir for c, _ in self.cells if c.twin}
        alike = {}  # {program: [(configuration, its variants' paths)]}: the twin and its original
        for configuration, program in self.cells:
            key = configuration.name, program
            original = configuration.program(program)
            placed = configuration.placements(program)
            if placed and all(os.path.isfile(path) for _, path in placed):
                self.variants[key] = [i for i, _ in placed]
                self.paths[key] = [path for _, path in placed]
                if configuration.build_dir in twinned:
                    alike.setdefault(program, []).append((configuration, self.paths[key]))
                continue
            if key in self.failed or not os.path.isfile(original):
                continue
            paths = []
            try:
                for k in range(self.copies):
                    paths.append(copy_into(original, os.path.join(os.path.dirname(original), DIR, str(k))))
            except OSError as e:
                log(f"{configuration.name} {program}: runs its own file, copying it failed: {e}")
                self.failed.add(key)
                self.paths.pop(key, None)
                continue
            self.paths[key] = paths
        for program, sides in alike.items():
            self._copies(program, sides)

    def _copies(self, program, sides):
        """Fresh copies of each side's variants (sides: [(configuration, the variants' paths)]) in the
        side's folder of programs (the twin's is its own), at paths of one length within each side,
        P/KK/PROGRAM, variant by variant, the sides taking turns at being copied first (where a file's
        pages lie moves its speed, and pages are handed out in turn); a side whose copies cannot be made
        runs the variants themselves (said once): a twin then runs its original's files."""
        made = {configuration.name: [] for configuration, _ in sides}
        for k in range(max(len(paths) for _, paths in sides)):
            for configuration, paths in (sides if k % 2 == 0 else sides[::-1]):
                name = configuration.name
                if made[name] is None or k >= len(paths):
                    continue
                try:
                    made[name].append(copy_into(paths[k], os.path.join(configuration.config["bin_dir"], DIR,
                                                                      f"p{k:02d}")))
                except OSError as e:
                    made[name] = None
                    if (name, program) not in self.uncopied:
                        self.uncopied.add((name, program))
                        log(f"{name} {program}: runs the variants themselves, copying them failed: {e}")
        for configuration, _ in sides:
            if made[configuration.name] is not None:
                self.paths[configuration.name, program] = made[configuration.name]

    def command(self, configuration, program, count, stream=0):
        """The configuration's command for program with the next of its files in place of its own. Each
        stream (the held-out check's half of the round) takes the files in turn on its own, so that each
        half of the rounds meets every placement variant even where a round runs a cell once."""
        key = configuration.name, program
        turn = self.turns[key, stream] = self.turns.get((key, stream), -1) + 1
        paths = self.paths.get(key)
        original = configuration.program(program)
        self.last[key] = turn % len(paths) if paths else None
        chosen = paths[self.last[key]] if paths else original
        return [chosen if arg == original else arg for arg in configuration.command(program, count)]

    def variant(self, configuration, program):
        """The placement variant (its index in the build's record) of the cell's last command; None for
        a copy or the program's own file."""
        key = configuration.name, program
        variants = self.variants.get(key)
        return variants[self.last[key]] if variants and self.last.get(key) is not None else None


class Own:
    """No copies: every run takes its program's own file."""

    variants = {}

    def renew(self):
        pass

    def variant(self, configuration, program):
        return None

    def command(self, configuration, program, count, stream=0):
        return configuration.command(program, count)
