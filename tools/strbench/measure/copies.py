"""The files the rounds run: each (configuration, program) its placement variants in turn where its
build has them (cmake/placements.cmake: the same objects linked with the code shifted and in another
order), else copies of its program, taken in turn. Every native side runs copies of its own of its
files, made before the first round and, a LIFETIME-th of them a round, again at the start of every
later one. The twin and its original both run copies of the original's variants, so that the two
differ in nothing but where their files lie. Two files of one build can differ in speed by a per cent
and more for as long as they stay where they are (where their pages lie): a side that runs the same
files all run long carries their mean offset into every round, which the paired test then takes for a
difference (the twin leaned by 0.1-0.4 % a run over a program's cells), while files made again in
turn put the offsets into the rounds' noise, which the verdicts count (docs/trust.md, "The files'
pages")."""
from __future__ import annotations

import contextlib
import os
import random
import shutil

from strbench import log

COPIES = 8
LIFETIME = 4  # rounds a native side's file lies where it lies: a quarter of them made again a round (turn_over)
DIR = ".copies"  # in the program's directory: DIR/K/PROGRAM


def copy_into(path, folder):
    """A copy of the file at path in folder (made as needed), under its own name, written whole or not at
    all; returns the copy's path. Raises OSError."""
    target = os.path.join(folder, os.path.basename(path))
    os.makedirs(folder, exist_ok=True)
    try:
        shutil.copy2(path, target + ".partial")
        os.replace(target + ".partial", target)
    except BaseException:  # a stop signal too (interrupt.Interrupted): no partial file stays
        with contextlib.suppress(OSError):
            os.remove(target + ".partial")
        raise
    return target


def due(count, repetition, lifetime=LIFETIME):
    """The indices of count files made again as round repetition begins (from the second on): a
    lifetime-th of them, at least one, on in turn from the last round's."""
    if repetition <= 0 or lifetime <= 0 or count <= 0:
        return []
    share = -(-count // lifetime)
    return [((repetition - 1) * share + j) % count for j in range(share)]


class Rotation:
    """The files of the (cmake.BuildTree, program) cells: renew() makes them afresh before the first
    round, turn_over() makes a LIFETIME-th of each native side's again at the start of every later one,
    command() gives a cell's runs its files in turn, variant() the placement variant of its last run.
    A side with placement variants runs copies of them (under an emulator only a twin and its original,
    whose copies are not made again: such programs are megabytes each), else copies of its program. A
    cell whose copies cannot be made runs its own files (said once), and one without a file reports that
    when it runs."""

    def __init__(self, cells, copies=COPIES, lifetime=LIFETIME, draw=None):
        self.cells = list(cells)
        self.draw = draw or random.Random()  # shuffle(sides): the order in which a file's sides are copied
        self.copies = copies
        self.lifetime = lifetime
        self.paths = {}  # {(configuration name, program): [paths]}
        self.sources = {}  # {key: [the file each path copies]}, where its paths are copies
        self.variants = {}  # {(configuration name, program): [placement variant index per path]}
        self.turns = {}  # {(key, stream): the last turn}
        self.last = {}  # {key: the index of the last command's file}
        self.failed = set()
        self.uncopied = set()  # the cells whose variants could not be copied (said)
        self.kept = set()  # the cells whose copies could not be made again (said): they keep theirs

    def renew(self):
        twinned = {c.build_dir for c, _ in self.cells if c.twin}
        alike = {}  # {program: [(configuration, its variants' paths)]}: the sides copied variant by variant
        for configuration, program in self.cells:
            key = configuration.name, program
            self.sources.pop(key, None)
            original = configuration.program(program)
            placed = configuration.placements(program)
            if placed and all(os.path.isfile(path) for _, path in placed):
                self.variants[key] = [i for i, _ in placed]
                self.paths[key] = [path for _, path in placed]
                if configuration.build_dir in twinned or not configuration.emulator:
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
            self.sources[key] = [original] * len(paths)
        for program, sides in alike.items():
            self._copies(program, sides)

    def _copies(self, program, sides):
        """Fresh copies of each side's variants (sides: [(configuration, the variants' paths)]) in the
        side's folder of programs (the twin's is its own), at paths of one length within each side,
        P/KK/PROGRAM, variant by variant, the sides in an order drawn for each (_order); a side whose
        copies cannot be made runs the variants themselves (said once): a twin then runs its original's
        files."""
        made = {configuration.name: [] for configuration, _ in sides}
        for k in range(max(len(paths) for _, paths in sides)):
            for configuration, paths in self._order(sides):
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
        for configuration, paths in sides:
            if made[configuration.name] is not None:
                self.paths[configuration.name, program] = made[configuration.name]
                self.sources[configuration.name, program] = list(paths)

    def turn_over(self, repetition):
        """At the start of round repetition (from the second on): a LIFETIME-th of every native side's
        copies made again (at least one), the next in turn over its files, the same indices on sides of
        as many files, the sides of each in an order drawn for it (_order). A file's speed follows
        where its pages lie for as long as it lies there, so a side's files made once carry their
        pages' offset into every round of the run, the same for each; made again in turn, they put it
        into the rounds' noise, which the verdicts count. A copy that cannot be made again leaves its
        side on the files it has (said once)."""
        by_program = {}
        for configuration, program in self.cells:
            key = configuration.name, program
            if key in self.sources and key in self.paths and key not in self.kept and not configuration.emulator:
                by_program.setdefault(program, []).append(configuration)
        for program, sides in by_program.items():
            indices = {c.name: due(len(self.paths[c.name, program]), repetition, self.lifetime) for c in sides}
            for j in range(max(map(len, indices.values()))):
                for configuration in self._order([c for c in sides if j < len(indices[c.name])]):
                    key = configuration.name, program
                    if key in self.kept:
                        continue
                    paths, k = self.paths[key], indices[configuration.name][j]
                    try:
                        copy_into(self.sources[key][k], os.path.dirname(paths[k]))
                    except OSError as e:
                        self.kept.add(key)
                        log(f"{configuration.name} {program}: keeps the files it has, making one again failed: {e}")

    def _order(self, sides):
        """sides in the order in which their files of one index are copied, drawn afresh each time. The
        allocator hands a new file the pages freed last, the old file's of the side copied just before,
        and pages carry their speed (turn_over), so an order fixed in advance would hand the same pages
        to the same side run after run."""
        sides = list(sides)
        self.draw.shuffle(sides)
        return sides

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

    def turn_over(self, repetition):
        pass

    def variant(self, configuration, program):
        return None

    def command(self, configuration, program, count, stream=0):
        return configuration.command(program, count)
