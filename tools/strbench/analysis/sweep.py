"""The length sweeps of a report: for each program whose input sets are message lengths, the fits of
every (configuration, technique) and where the baseline is overtaken, from the table's cells.

A configuration's entry of a program records its lengths (results.Program.lengths: the note line above
its columns, read from the note for an older results file)."""
from __future__ import annotations

import dataclasses

from strbench.stats import fit

# The metrics whose lines are compared for crossings, the time first.
CROSSING_METRICS = (fit.TIME, "instructions")


def describe(lengths):
    """"0 = 8 bytes, 1 = 32 bytes, ..." : what each input set of a sweep is."""
    return ", ".join(f"{i} = {n} bytes" for i, n in enumerate(lengths))


def program_lengths(configurations):
    """{program: lengths} of the first configuration (results.Configuration) that has each swept
    program, in the order found."""
    found = {}
    for configuration in configurations:
        for program, entry in configuration.programs.items():
            if entry.lengths is not None:
                found.setdefault(program, entry.lengths)
    return found


def sets_legend(runs):
    """The legend's words on the input sets of the swept programs of some runs (each its
    results.Configurations), or ""."""
    found = {}
    for configurations in runs:
        for program, lengths in program_lengths(configurations).items():
            found.setdefault(program, lengths)
    return "; ".join(f"{program} the message's length: {describe(lengths)}" for program, lengths in found.items())


def heading_sets(configurations, program):
    """What the heading line of a program adds for a sweep: ", input sets: 0 = 8 bytes, ...", or ""."""
    lengths = program_lengths(configurations).get(program)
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


def technique_fits(table, index, program, techniques):
    """The TechniqueFits of one column of a table.Table, named by its label, for the techniques given
    that it measured, in their order; [] when the program is no sweep there."""
    column = table.columns[index]
    entry = column.configuration.programs.get(program)
    lengths = entry.lengths if entry is not None else None
    if lengths is None:
        return []
    cells = {(row.technique, row.input_set): row.cells[index] for row in table.rows if row.program == program}
    fits = []
    for technique in techniques:
        found = [cells.get((technique, s)) for s in range(len(lengths))]
        found = [None if c is None or c.values is None else c for c in found]
        if not any(found):
            continue
        values = [None if c is None or not any(v is not None for v in c.values) else c.values for c in found]
        counts = [None if c is None else dict(c.counts) if c.counts else None for c in found]
        medians = [None if c is None or c.summary is None else c.summary.median for c in found]
        fits.append(fit.fit_technique(column.label, technique, lengths, values, counts, medians=medians))
    return fits


def of_table(table):
    """A Sweep per swept program of a table.Table, in the rows' order, over its columns but the twins."""
    techniques = {}
    for row in table.rows:
        techniques.setdefault(row.program, [])
        if row.technique not in techniques[row.program]:
            techniques[row.program].append(row.technique)
    found = []
    for program, chosen in techniques.items():
        lengths, fits, crossings, cheapest = None, [], {m: [] for m in CROSSING_METRICS}, []
        for index, column in enumerate(table.columns):
            if column.twin_of:
                continue
            these = technique_fits(table, index, program, chosen)
            if not these:
                continue
            lengths = lengths or these[0].lengths
            fits += these
            for metric in CROSSING_METRICS:
                crossings[metric] += fit.crossings(these, metric, against=table.baseline)
            cheapest.append(fit.cheapest(these))
        if fits:
            found.append(Sweep(program, lengths, tuple(fits), tuple(c for m in CROSSING_METRICS for c in crossings[m]),
                               tuple(cheapest)))
    return found


def _lead_words(techniques):
    if len(techniques) == 1:
        return techniques[0]
    return f"{', '.join(techniques[:-1])} and {techniques[-1]} tied"


def cheapest_sentence(cheapest):
    """"a at every length swept", "a up to 300 bytes, then b" where both lines are apart from each other
    on either side of their crossing, or "a and b tied up to 32 bytes, then b"; None without a line."""
    if cheapest.first is None or not cheapest.leads:
        return None
    leads = cheapest.leads
    if len(leads) == 1:
        return f"{_lead_words(leads[0].techniques)} at every length swept"
    parts = [f"{_lead_words(lead.techniques)} up to "
             f"{lead.until if lead.until is not None else lead.lengths[-1]:.0f} bytes" for lead in leads[:-1]]
    return ", ".join(parts) + f", then {_lead_words(leads[-1].techniques)}"
