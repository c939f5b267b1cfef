"""The length sweeps of a report: for each program whose input sets are message lengths, the fits of
every (configuration, technique) and where the baseline is overtaken, from results files.

A configuration's entry of a program records its lengths (the note line above its columns); an older
results file without them gives them from the recorded note."""
from __future__ import annotations

import dataclasses

from strbench.stats import fit
from strbench.data import parse

# The metrics whose lines are compared for crossings, the time first.
CROSSING_METRICS = (fit.TIME, "instructions")


def lengths_of(entry):
    """The lengths of a configuration's entry of one program, or None when it is no sweep."""
    if not entry:
        return None
    lengths = entry.get("lengths")
    if lengths is not None:
        return tuple(lengths)
    return parse.lengths_of(entry.get("note"), entry.get("input_sets"))


def describe(lengths):
    """"0 = 8 bytes, 1 = 32 bytes, ..." : what each input set of a sweep is."""
    return ", ".join(f"{i} = {n} bytes" for i, n in enumerate(lengths))


def program_lengths(configurations):
    """{program: lengths} of the first configuration that has each swept program, in the order found."""
    found = {}
    for configuration in configurations:
        for program, entry in configuration.get("programs", {}).items():
            lengths = lengths_of(entry)
            if lengths is not None:
                found.setdefault(program, lengths)
    return found


def sets_legend(results_list):
    """The legend's words on the input sets of the swept programs of some results files, or ""."""
    found = {}
    for results in results_list:
        for program, lengths in program_lengths(results.configurations).items():
            found.setdefault(program, lengths)
    return "; ".join(f"{program} the message's length: {describe(lengths)}" for program, lengths in found.items())


def heading_sets(results, program):
    """What the heading line of a program adds for a sweep: ", input sets: 0 = 8 bytes, ...", or ""."""
    lengths = program_lengths(results.configurations).get(program)
    return f", input sets by the message's length: {describe(lengths)}" if lengths else ""


@dataclasses.dataclass(frozen=True)
class Sweep:
    """One swept program: the fits of its (configuration, technique)s in the report's order, where
    each metric's line of the baseline crosses another's, and the cheapest along the lengths."""
    program: str
    lengths: tuple  # of the first configuration
    fits: tuple  # fit.TechniqueFit, configuration by configuration
    crossings: tuple  # fit.Crossing, metric by metric (CROSSING_METRICS), configuration by configuration
    cheapest: tuple  # fit.Cheapest of the time, one per configuration


def technique_fits(results, configuration, label, program, techniques):
    """The TechniqueFits of one configuration of a results file, named label, for the techniques given
    that it measured, in their order; [] when the program is no sweep there."""
    entry = next((c for c in results.configurations if c["name"] == configuration), {})
    lengths = lengths_of(entry.get("programs", {}).get(program))
    if lengths is None:
        return []
    found = {}
    for m in results.measurements:
        if m["configuration"] == configuration and m["program"] == program and m["input_set"] < len(lengths):
            found[m["technique"], m["input_set"]] = m
    fits = []
    for technique in techniques:
        cells = [found.get((technique, s)) for s in range(len(lengths))]
        if not any(cells):
            continue
        values = [None if m is None or not any(v is not None for v in m["values_ns"]) else m["values_ns"]
                  for m in cells]
        counts = [None if m is None else {f: m.get(f) for f in fit.COUNT_METRICS if m.get(f) is not None} or None
                  for m in cells]
        fits.append(fit.fit_technique(label, technique, lengths, values, counts))
    return fits


def sweeps(columns, rows, baseline):
    """columns: [(label, results, configuration name)] of the report's columns but twins; rows: the
    report's (program, technique)s in order. A Sweep per swept program, in the rows' order."""
    techniques = {}
    for program, technique in rows:
        techniques.setdefault(program, [])
        if technique not in techniques[program]:
            techniques[program].append(technique)
    found = []
    for program, chosen in techniques.items():
        lengths, fits, crossings, cheapest = None, [], {m: [] for m in CROSSING_METRICS}, []
        for label, results, configuration in columns:
            these = technique_fits(results, configuration, label, program, chosen)
            if not these:
                continue
            lengths = lengths or these[0].lengths
            fits += these
            for metric in CROSSING_METRICS:
                crossings[metric] += fit.crossings(these, metric, against=baseline)
            cheapest.append(fit.cheapest(these))
        if fits:
            found.append(Sweep(program, lengths, tuple(fits), tuple(c for m in CROSSING_METRICS for c in crossings[m]),
                               tuple(cheapest)))
    return found


def of_table(table):
    """The Sweeps of a table.Table."""
    columns = [(c.label, c.results, c.name) for c in table.columns if not c.twin_of]
    return sweeps(columns, [(row.program, row.technique) for row in table.rows], table.baseline)


def cheapest_sentence(cheapest):
    """"a at every length swept" or "a up to 300 bytes, then b"; None without a line."""
    if cheapest.first is None:
        return None
    parts = [cheapest.first]
    for change in cheapest.changes:
        parts.append(f"up to {change.length:.0f} bytes, then {change.overtaker}")
    return " ".join(parts) if cheapest.changes else f"{cheapest.first} at every length swept"


def _round(value, digits=4):
    return None if value is None else round(value, digits)


def records(found):
    """Plain records of Sweeps for the JSON report: one per (configuration, technique), then the
    crossings."""
    out = []
    for s in found:
        for f in s.fits:
            line = {"program": s.program, "column": f.configuration, "technique": f.technique,
                    "lengths": list(f.lengths)}
            if f.time is not None:
                line.update(fixed_ns=_round(f.time.fixed), fixed_ns_interval=[_round(x) for x in f.time.fixed_interval]
                            if f.time.fixed_interval else None, per_byte_ns=_round(f.time.per_byte, 6),
                            per_byte_ns_interval=[_round(x, 6) for x in f.time.per_byte_interval]
                            if f.time.per_byte_interval else None, rounds=f.time.rounds)
            for metric, c in f.count_fits.items():
                if c is not None:
                    line[metric] = {"fixed": _round(c.fixed), "per_byte": _round(c.per_byte, 6),
                                    "residual": _round(c.residual, 6), "shape": c.shape()}
            out.append(line)
    crossings = [{"program": s.program, "column": c.configuration, "metric": c.metric, "overtaken": c.overtaken,
                  "overtaker": c.overtaker, "length": _round(c.length, 1), "confirmed": c.confirmed}
                 for s in found for c in s.crossings]
    return {"fits": out, "crossings": crossings}
