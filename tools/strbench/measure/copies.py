"""The files the rounds run: each (configuration, program) from several fresh copies of its program, one
after the other. Two files of one build can differ in speed by a few percent for as long as they stay where
they are (where their pages lie, which runs they follow), as much as a small change of the code does; a side
that always runs one file carries that file's offset into every round, and its twin, another file, cannot
measure it. Rotating over copies averages the offsets of several files on each side."""
from __future__ import annotations

import os
import shutil

from strbench import log

COPIES = 4
DIR = ".copies"  # in the program's directory: DIR/K/PROGRAM


def make(cells, copies=COPIES):
    """{(configuration name, program): [paths of its copies]} of the (Configuration, program) cells,
    copied afresh; a cell whose copies cannot be made runs its own file (and one without a file reports
    that when it runs)."""
    found = {}
    for configuration, program in cells:
        original = configuration.program(program)
        if not os.path.isfile(original):
            continue
        paths = []
        try:
            for k in range(copies):
                target = os.path.join(os.path.dirname(original), DIR, str(k), os.path.basename(original))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy2(original, target + ".partial")
                os.replace(target + ".partial", target)
                paths.append(target)
        except OSError as e:
            log(f"{configuration.name} {program}: runs its own file, copying it failed: {e}")
            paths = [original]
        found[configuration.name, program] = paths or [original]
    return found


def command(configuration, program, count, paths, turn):
    """The configuration's command for program with the turn-th of its copies (paths) in place of the
    program's file."""
    original = configuration.program(program)
    chosen = paths[turn % len(paths)] if paths else original
    return [chosen if arg == original else arg for arg in configuration.command(program, count)]
