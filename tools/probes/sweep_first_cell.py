#!/usr/bin/env python3
"""Whether the first timed batch of a length sweep biases its fit: for each configuration of a results
file, a technique's cost per byte fitted over all of test5's lengths and over all but the first (the
first batch the program times), as the report fits it (each round's line, their median).

usage: sweep_first_cell.py RESULTS.json [TECHNIQUE]   (default: sprintf)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from strbench.data.results import Results  # noqa: E402
from strbench.stats import fit  # noqa: E402


def main():
    path, technique = sys.argv[1], (sys.argv[2] if len(sys.argv) > 2 else "sprintf")
    data = Results.load(path)
    for configuration in data.configurations:
        entry = configuration.programs.get("test5")
        if not entry or not entry.lengths:
            continue
        lengths = list(entry.lengths)
        values = [None] * len(lengths)
        for m in data.measurements:
            if (m.configuration, m.program, m.technique) == (configuration.name, "test5", technique):
                values[m.input_set] = m.values_ns
        every, rest = fit.fit_time(lengths, values), fit.fit_time(lengths[1:], values[1:])
        if every and rest:
            print(f"{configuration.name}: {technique} {1000 * every.per_byte:.2f} ps a byte over {lengths}, "
                  f"{1000 * rest.per_byte:.2f} without {lengths[0]} bytes: "
                  f"{100 * (every.per_byte / rest.per_byte - 1):+.1f} %")


if __name__ == "__main__":
    main()
