"""A simulated shared machine for the statistics' tests: per-round values of simulated runs.

The machine runs at one of two speed levels 2x apart and switches between them at random, staying on
one for several rounds on average; a run later in its program's block of the round is slower by a set
share per position (a position effect); every run has its own jitter, shared by its cells, and every
cell its own. The rounds run in order.round_order's order, program by program, as a real run does.

With samples K above 1 a round measures each program's block K times over, the configurations
alternating (A B A B ...), and each cell's value of the round is the median of its K runs: the design
of short runs, interleaved, that a large budget buys.
"""
import dataclasses
import math
import statistics

import support  # noqa: F401  (the package on sys.path)
from strbench.stats import order, paired

TWIN = "A twin"


@dataclasses.dataclass
class Run:
    values: dict  # {(configuration, program, cell): [value per round]}
    orders: list  # the configuration names of each round, in the order they ran
    cells: list  # (program, cell) keys
    base: dict  # {(program, cell): its time at factor 1 on the fast level}


def simulate(factors, rng, rounds=64, programs=2, cells=25, stay_rounds=6.0, position_effect=0.02,
             run_jitter=0.02, cell_jitter=0.03, samples=1):
    """factors: {configuration: its true time factor, or {(program, cell): factor} of each cell (1 for a
    cell not named)}, in the order of the configurations; "A twin" repeats "A" and takes its factor.
    cell_jitter: a number, or a function of the cell's base time
    (50 to 500) giving its jitter."""
    names = list(factors)
    keys = [(f"test{p + 1}", c) for p in range(programs) for c in range(cells)]
    base = {key: rng.uniform(50.0, 500.0) for key in keys}
    jitter = {key: cell_jitter(base[key]) if callable(cell_jitter) else cell_jitter for key in keys}
    runs_per_round = len(names) * programs * samples
    switch = 1.0 / (stay_rounds * runs_per_round)
    level = rng.choice((1.0, 2.0))
    values = {(name, p, c): [] for name in names for p, c in keys}
    orders = []
    programs_keys = {}
    for key in keys:
        programs_keys.setdefault(key[0], []).append(key)
    for r in range(rounds):
        names_in_order = order.round_order(names, r)
        orders.append(names_in_order)
        for program, program_keys in programs_keys.items():
            measured = {name: [[] for _ in program_keys] for name in names}
            for _ in range(samples):
                for position, name in enumerate(names_in_order):
                    if rng.random() < switch:
                        level = 3.0 - level
                    run = level * (1.0 + position_effect * position) * math.exp(rng.gauss(0.0, run_jitter))
                    for runs, key in zip(measured[name], program_keys):
                        runs.append(base[key] * factor(factors[name], key) * run
                                    * math.exp(rng.gauss(0.0, jitter[key])))
            for name, cells_runs in measured.items():
                for (p, c), runs in zip(program_keys, cells_runs):
                    values[name, p, c].append(runs[0] if samples == 1 else statistics.median(runs))
    return Run(values, orders, keys, base)


def factor(of, key):
    """A configuration's factor for the cell key: one for all its cells, or its own (1 if not named)."""
    return of.get(key, 1.0) if isinstance(of, dict) else of


def pairs(run, name, reference="A"):
    """(values, reference values) of each cell, for the comparison of name against reference."""
    return [(run.values[name, p, c], run.values[reference, p, c]) for p, c in run.cells]


def ratios(run, name, reference="A"):
    return [paired.ratios(a, b) for a, b in pairs(run, name, reference)]
