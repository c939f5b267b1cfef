"""The in-process instrument: a configuration's technique libraries and its REF build's (and the twin's
copy) loaded into one host process (the configuration's strbench_host, docs/trust.md), each cell's
batches of about 10 microseconds alternated between them. It takes the place of the programs' runs of
such a group in each round: the host runs once where the group's programs would have run, for as long
as they would have taken, and its output becomes one report per member, the same rows and values in
microseconds per line that a program's report gives, so that the recording, the statistics, the
held-out check and the reports take them as they are. A cell says which instrument timed it.

Where it serves: --against REF within a native configuration whose build and REF's both built the
libraries of the program (cmake/technique_libraries.cmake); the twin of the first configuration joins
its group with copies of its library. The try programs, whose rows are compared within a configuration,
take it without --against too: each native configuration a group of its own, the first with its twin.
Each run of the host takes the next of the libraries' placement
variants (cmake/technique_libraries.cmake), the same on every side, so that a cell's values spread over
the placements instead of carrying one placement's offset (or, where the builds have none, the next of
COPIES files of each library); the members' order on the host's command line turns every run too.
Everything else is timed by the programs: other compilers and standard libraries (two C++ runtimes do
not share one process), wine, check builds, programs without a library, a REF that predates them."""
from __future__ import annotations

import collections
import dataclasses
import math
import os
import random
import statistics

from strbench import log
from strbench.data import parse
from strbench.errors import RunError
from strbench.measure import copies as program_copies, runner
from strbench.stats import placement as placement_stats

IN_PROCESS = "in-process"
PROGRAMS = "programs"
INSTRUMENTS = (IN_PROCESS, PROGRAMS)
DEFAULT = IN_PROCESS  # measured: docs/trust.md, "The in-process instrument"
FORMAT = "1"  # the version of the host's output that this module reads
COPIES = 8  # without placement variants: files of each member's library, taken in turn (copies.py)
DIR = ".in-process"  # in the member's build tree: DIR/MEMBER/K/LIBRARY
# Once the rounds are done, each round's ratios are rid of the libraries' and the places' effects
# estimated from the rounds of the other folds (the rounds dealt to FOLDS folds at random: the variants
# turn with the runs, so that a fold of every other round could hold half of them only), so that no
# round's correction holds its own runs' noise; a level's effect needs LEAST_RUNS runs there, else it is
# taken as none.
FOLDS = 2
LEAST_RUNS = 3
ITERATIONS = 6  # of the alternating fit (effects): enough where the levels are all but orthogonal


@dataclasses.dataclass(frozen=True)
class HostRun:
    """One host run of a group: the index of the libraries it took (the placement variant, or the copy),
    the members' places on its command line (order: the member at each place) and each member's report."""
    library: int
    placed: bool
    order: tuple
    made: tuple

    @property
    def variant(self):
        """The placement variant, None where the libraries are copies."""
        return self.library if self.placed else None


@dataclasses.dataclass(frozen=True)
class Group:
    """The configurations one host run times for program: the working tree's first (side A), then
    REF's build, then the twin where it joins; each member's library, in the same order."""
    program: str
    members: tuple  # cmake.BuildTree
    libraries: tuple  # per member, the paths of its library's placement variants (or copies)
    host: str
    placed: bool = False  # the libraries are placement variants, the same index on every member
    sources: tuple = ()  # per member, the files its libraries copy (Hosted.turn_over makes them again)


def library(configuration, program):
    """The configuration's technique library of program where it was built, else None."""
    found = ((configuration.config.get("in_process") or {}).get("libraries") or {}).get(program)
    return found if found and os.path.isfile(found) else None


def host_of(configuration):
    found = (configuration.config.get("in_process") or {}).get("host")
    return found if found and os.path.isfile(found) and os.access(found, os.X_OK) else None


def native(configuration):
    return not configuration.emulator and "-fsanitize" not in configuration.config.get("cxx_flags", "")


def placements(configuration, program):
    """The program's library's placement variants in the configuration (the same techniques relinked
    behind a padding object that shifts them), where every one was built; else None."""
    found = ((configuration.config.get("in_process") or {}).get("variants") or {}).get(program) or []
    return tuple(found) if found and all(os.path.isfile(p) for p in found) else None


def copies(member, paths, home, slot):
    """Fresh copies of the libraries at paths for member, each a file of its own (one file loaded twice
    is one library in a process, and where a file's pages lie moves its speed by a percent or two for
    as long as it stays there); None where they cannot be made (said). Every member's copies lie in
    home's tree (a cmake.BuildTree) at paths of one length, DIR/mSLOT/KK/LIBRARY, slot its place in its
    group: the loader keeps each library's path on the host's heap, and a longer path moved the heap of
    a side's reused strings, which ran a fifth slower for it."""
    folder = os.path.join(home.build_dir, DIR, f"m{slot}")
    made = []
    try:
        for k, path in enumerate(paths):
            made.append(program_copies.copy_into(path, os.path.join(folder, f"{k:02d}")))
    except OSError as e:
        log(f"{member.name}: cannot copy {paths[0]} ({e.strerror or e}): its programs time it")
        return None
    return tuple(made)


def groups(cells, ref_name, twin_suffix, make_copies=copies, alone=False):
    """The groups of the (cmake.BuildTree, program) cells that the host can time: each configuration with
    its REF build (named CONFIGURATION@ref_name) and, for the first configuration, its twin (named
    CONFIGURATION + twin_suffix), where every member is native and built the program's library and the
    configuration its host. Without a REF build there is none: a run without --against compares
    configurations, which the programs time alike; unless alone (try's rows, compared within each
    configuration): then each configuration is a group of its own, the first's with its twin."""
    if not ref_name and not alone:
        return []
    by_name = {c.name: c for c, _ in cells}
    programs = list(dict.fromkeys(p for _, p in cells))
    have = {(c.name, p) for c, p in cells}
    found = []
    for name, configuration in by_name.items():
        ref = by_name.get(f"{name}@{ref_name}") if ref_name else None
        if (ref_name and ref is None) or not native(configuration) or (ref and not native(ref)) \
                or host_of(configuration) is None or (not ref_name and configuration.twin):
            continue
        twin = by_name.get(name + twin_suffix)
        built_by = 2 if ref else 1  # the members that built their own library: the twin copies its original's
        for program in programs:
            members = [m for m in (configuration, ref, twin) if m is not None and (m.name, program) in have]
            if configuration not in members or (ref and ref not in members):
                continue
            built = [library(m, program) for m in members[:built_by]]
            if None in built:
                continue
            variants = [placements(m, program) for m in members[:built_by]]
            placed = None not in variants and len({len(v) for v in variants}) == 1
            if placed:
                # Each side's placements, the twin's those of its original: the twin measures what
                # the timing tells apart, and each comparison's placement margin comes from its own
                # paired ratios over the variants (Hosted.pairs).
                sources = variants + ([variants[0]] if twin in members else [])
            else:
                # One placement a side: files of their own, of each side's library.
                sources = [[path] * COPIES for path in built + built[:1]]
            # Every member's files copied alike, into paths of one length.
            libraries = [make_copies(m, paths, configuration, slot)
                         for slot, (m, paths) in enumerate(zip(members, sources))]
            if None in libraries[:built_by]:
                continue
            if None in libraries:
                members, libraries, sources = members[:built_by], libraries[:built_by], sources[:built_by]
            found.append(Group(program, tuple(members), tuple(libraries), host_of(configuration), placed,
                               tuple(tuple(paths) for paths in sources)))
    return found


def for_run(instrument, ref, plan, recorder, twin_suffix, alone=False):
    """The run's Hosted where instrument is IN_PROCESS, --against gave a REF (source_ref.Ref) or alone
    (try) asks for each configuration's group, and some of the plan's (calibration.Calibrated) cells form
    groups, their cells marked on the recorder; else None."""
    if instrument != IN_PROCESS or (ref is None and not alone):
        return None
    found = groups(plan.cells, ref.name if ref else None, twin_suffix, alone=alone)
    if not found:
        return None
    hosted = Hosted(found, plan.predicted, plan.timeouts, plan.count)
    for name, program in hosted.cells():
        recorder.timed_by(name, program, IN_PROCESS)
    log("in-process: " + "; ".join(f"{g.program} of {', '.join(m.name for m in g.members)}" for g in found))
    return hosted


def _key(group):
    """A group's key among the run's: several configurations can each have a group of one program."""
    return group.program, group.members[0].name


def _ratios(runs, k, i, j):
    """Each run's ratio of member k to the first in row i, input set j; None where one has no value."""
    ratios = []
    for run in runs:
        mine, theirs = run.made[0].rows[i].cells[j], run.made[k].rows[i].cells[j]
        ratios.append(theirs / mine if mine and theirs else None)
    return ratios


def _group_values(group, program, runs, effects=None):
    """round_values of one group from its runs (HostRun): the first member's values the median of its
    runs, each other member's that times its ratio to the first: with effects (_effects), the trimmed
    mean of the runs' ratios, each rid of its libraries' and its places' effect; else _ratio_of."""
    names = [m.name for m in group.members]
    placed = [run.variant for run in runs]
    first = [run.made[0] for run in runs]
    found = {(names[0], program): parse.median_of(first)}
    for k, name in enumerate(names[1:], 1):
        theirs = [run.made[k] for run in runs]
        rows = []
        for i, row in enumerate(first[0].rows):
            cells = []
            for j in range(len(row.cells)):
                mine = [r.rows[i].cells[j] for r in first if r.rows[i].cells[j]]
                ratios = _ratios(runs, k, i, j)
                if not mine or not any(ratios):
                    cells.append(None)
                    continue
                by_library, by_order, shift = (effects or {}).get((k, i, j)) or ({}, {}, 0.0)
                if any(run.library in by_library or run.order in by_order for run in runs):
                    ratio = math.exp(placement_stats.trimmed_mean(
                        [math.log(r) - by_library.get(run.library, 0.0) - by_order.get(run.order, 0.0) - shift
                         for r, run in zip(ratios, runs) if r]))
                else:
                    ratio = _ratio_of(ratios, placed)
                cells.append(statistics.median(mine) * ratio)
            rows.append(parse.Row(theirs[0].rows[i].label, cells))
        head = theirs[0]
        found[name, program] = parse.ProgramReport(head.heading, head.count, head.note, rows)
    return found


def _effects(runs, members):
    """{(member k, row i, input set j): (the effect of each library index, the effect of each order)} on
    the log ratio of member k to the first over runs (HostRun), as _fit gives them, each factor's
    centred on the mean over its levels."""
    found = {}
    if not runs:
        return found
    for k in range(1, members):
        for i, row in enumerate(runs[0].made[0].rows):
            for j in range(len(row.cells)):
                seen = [(math.log(r), run.library, run.order) for r, run in zip(_ratios(runs, k, i, j), runs) if r]
                if seen:
                    logs, libraries, orders = zip(*seen)
                    found[k, i, j] = _fit(logs, libraries, orders)
    return found


def _folds(rounds):
    """{round: its fold} of the rounds (their numbers), dealt to FOLDS folds at random, the same for the
    same rounds."""
    dealt = list(rounds)
    random.Random(len(dealt)).shuffle(dealt)
    return {r: n % FOLDS for n, r in enumerate(dealt)}


def _library_centre(means):
    """The centre of the library indices' effects {index: effect}: the mean over the variants' strata of
    their trimmed means, as placement.stratified takes a comparison's ratio over the variants, where
    every stratum has one; else their trimmed mean; 0 for none. A few variants of a side run a cell
    twice as slowly as the others (docs/trust.md), which the mean over the variants would follow."""
    if not means:
        return 0.0
    strata = collections.defaultdict(list)
    for level, effect in means.items():
        strata[level % placement_stats.STRATA].append(effect)
    if len(strata) == placement_stats.STRATA:
        return sum(placement_stats.trimmed_mean(xs) for xs in strata.values()) / placement_stats.STRATA
    return placement_stats.trimmed_mean(list(means.values()))


def _fit(values, *factors):
    """Additive effects of each factor's levels on values, fitted by turns (backfitting); factors: the
    level of each value. Each factor's levels the trimmed means of what the other factors leave, less
    their mean, so that a ratio rid of them is the one at the mean of the levels, each weighing alike,
    as a design that took every library index in every place equally often would give it. A level of
    fewer than LEAST_RUNS values has no effect. [{level: effect}] per factor."""
    effects = [{} for _ in factors]
    at = [[0.0] * len(values) for _ in factors]  # each factor's effect at each value
    groups = []  # per factor: {level: the indices of its values}
    for levels in factors:
        found = collections.defaultdict(list)
        for i, level in enumerate(levels):
            found[level].append(i)
        groups.append(found)
    for _ in range(ITERATIONS):
        for f in range(len(factors)):
            rest = list(values)
            for g in range(len(factors)):
                if g != f:
                    rest = [r - e for r, e in zip(rest, at[g])]
            means = {level: placement_stats.trimmed_mean([rest[i] for i in indices])
                     for level, indices in groups[f].items() if len(indices) >= LEAST_RUNS}
            centre = sum(means.values()) / len(means) if means else 0.0
            effects[f] = {level: mean - centre for level, mean in means.items()}
            for level, indices in groups[f].items():
                effect = effects[f].get(level, 0.0)
                for i in indices:
                    at[f][i] = effect
    return effects


def _ratio_of(ratios, variants):
    """A round's ratio of a member to the first from its runs' ratios (None for none): the strata's mean
    over the runs' variants (placement.stratified over each variant's trimmed mean), else the mean of
    the strata's trimmed means over the runs, else their trimmed mean."""
    if variants and len(variants) == len(ratios) and None not in variants:
        per = collections.defaultdict(list)
        for v, r in zip(variants, ratios):
            if r:
                per[v].append(r)
        n = max(per, default=-1) + 1
        spread = placement_stats.stratified([placement_stats.trimmed(per[v]) if per.get(v) else None
                                             for v in range(n)])
        if spread is not None:
            return spread[0]
        strata = collections.defaultdict(list)
        for v, r in zip(variants, ratios):
            if r:
                strata[v % placement_stats.STRATA].append(r)
        if len(strata) == placement_stats.STRATA:
            return sum(placement_stats.trimmed(xs) for xs in strata.values()) / placement_stats.STRATA
    return placement_stats.trimmed(ratios)


@dataclasses.dataclass
class HostOutput:
    """What a host run printed: its program, rows ({row: (label, sides timed)}) and each cell's values
    per round ({(row, input set): [[ns per side] per round]}, None where a side does not time it)."""
    program: str
    sides: int
    rows: dict
    values: dict
    rounds: int


def parse_host(data, sides):
    """The host's output (bytes) of a run of sides libraries; ParseError where it is not complete."""
    text = data.decode("utf-8", errors="replace")
    lines = text.splitlines()
    if not lines or not lines[0].startswith("host "):
        raise parse.ParseError("no 'host' line: not the host's output")
    head = lines[0].split(" ")
    if len(head) != 4 or head[1] != FORMAT:
        raise parse.ParseError(f"the host's output is of another format: {lines[0]!r}")
    out = HostOutput(head[2], sides, {}, {}, 0)
    ended = False
    for line in lines[1:]:
        kind, _, rest = line.partition(" ")
        try:
            if kind == "row":
                index, timed, label = rest.split(" ", 2)
                out.rows[int(index)] = (label, timed)
            elif kind == "round":
                fields = rest.split(" ")
                if len(fields) != 3 + sides:
                    raise ValueError(f"{len(fields) - 3} values for {sides} sides")
                values = [None if v == "-" else float(v) for v in fields[3:]]
                if any(v is not None and not v >= 0 for v in values):
                    raise ValueError("not a time")
                out.values.setdefault((int(fields[1]), int(fields[2])), []).append(values)
            elif kind == "end":
                out.rounds, ended = int(rest), True
            elif kind != "count":
                raise ValueError("unknown line")
        except ValueError as e:
            raise parse.ParseError(f"unreadable host line {line!r}: {e}") from None
    if not ended:
        raise parse.ParseError("the host's output ends before its 'end' line")
    if not out.rows:
        raise parse.ParseError("the host timed no row")
    return out


def reports(output, heading, note, count):
    """One parse.ProgramReport per side: each row in the host's order, each input set's value the
    median of the side's rounds, in microseconds per line; None ("---") where the side did not time it."""
    sets = sorted({s for _, s in output.values})
    found = []
    for side in range(output.sides):
        rows = []
        for index in sorted(output.rows):
            cells = []
            for input_set in sets:
                values = [r[side] for r in output.values.get((index, input_set), []) if r[side] is not None]
                cells.append(statistics.median(values) / 1000.0 if values else None)
            rows.append(parse.Row(output.rows[index][0], cells))
        found.append(parse.ProgramReport(heading, count, note, rows))
    return found


class Hosted:
    """The groups' reports in the rounds: report() of a member runs the host for its group when the
    member has no report waiting, and keeps the other members' for their turn in the round. The host
    runs for what the members' runs were predicted to take (predicted: {(name, program): seconds}),
    limited by their timeouts added up (limits)."""

    def __init__(self, groups_, predicted, limits, count):
        self.groups = {(m.name, g.program): g for g in groups_ for m in g.members}
        self.predicted, self.limits, self.count = predicted, limits, count
        self.waiting = {}  # {(name, program): [(report or RunError, placement variant or None)]}
        self.last = {}  # {(name, program): the placement variant of the last report taken}
        self.texts = {}  # {(name, program): (heading, note)} of the member's program
        self.said = set()  # the programs whose refused rows were said
        # Per group (_key: its program and first member): its host runs so far, and its runs that gave
        # every member a report with their placement variant.
        self.turns = {}
        self.runs = {}  # {key: [HostRun]} of the runs on placement variants
        self.block = {}  # {key: [HostRun] since the round's values were last taken}
        self.history = {}  # {key: [(round, [HostRun])]}: each round's runs, for revised
        self.kept = set()  # the groups whose libraries could not be made again (said): they keep theirs

    def takes(self, name, program):
        return (name, program) in self.groups

    def turn_over(self, repetition, draw=random):
        """At the start of round repetition (from the second on): a copies.LIFETIME-th of every group's
        libraries made again (at least one), the next in turn, the same index on every member, the
        members in an order drawn for each (draw.shuffle): where a file's pages lie moves its speed for
        as long as it lies there (copies.Rotation.turn_over). A group whose copy cannot be made again
        keeps the files it has (said once)."""
        for group in self._groups_of():
            if not group.sources or _key(group) in self.kept:
                continue
            for k in program_copies.due(len(group.libraries[0]), repetition):
                order = list(range(len(group.members)))
                draw.shuffle(order)
                try:
                    for i in order:
                        program_copies.copy_into(group.sources[i][k], os.path.dirname(group.libraries[i][k]))
                except OSError as e:
                    self.kept.add(_key(group))
                    log(f"in-process: {group.program} of {group.members[0].name} keeps the libraries it has, "
                        f"making one again failed: {e}")
                    break

    def cells(self):
        return list(self.groups)

    @property
    def variants(self):
        """{(name, program): the placement variants' indices} of the cells whose host runs take them, as
        copies.Rotation.variants gives a program's, for placement.Offsets."""
        return {key: list(range(len(g.libraries[0]))) for key, g in self.groups.items() if g.placed}

    def pairs(self, name, program):
        """{(technique, input set): {other member: [ratio per placement variant]}} of the member's cells:
        each variant's trimmed mean over the runs that took it of the member's value over the other's in
        the same run, whose drift the two share; {} without variants. These ratios spread over the
        placements as a comparison's do, without the machine's changes from run to run."""
        group = self.groups.get((name, program))
        if group is None or not group.placed or not self.runs.get(_key(group)):
            return {}
        members = [m.name for m in group.members]
        me = members.index(name)
        per = collections.defaultdict(list)  # {(technique, set, other, variant): [ratio]}
        for run in self.runs[_key(group)]:
            variant, made = run.variant, run.made
            for i, row in enumerate(made[me].rows):
                for j, value in enumerate(row.cells):
                    for other, name_ in enumerate(members):
                        if other == me:
                            continue
                        try:
                            theirs = made[other].rows[i].cells[j]
                        except IndexError:
                            continue
                        if value and theirs and made[other].rows[i].label == row.label:
                            per[row.label, j, name_, variant].append(value / theirs)
        n = len(group.libraries[0])
        found = {}
        for technique, input_set, other, _ in per:
            found.setdefault((technique, input_set), {})[other] = None
        for key, others in found.items():
            for other in others:
                others[other] = [placement_stats.trimmed(per[(*key, other, v)]) if per.get((*key, other, v))
                                 else None for v in range(n)]
        return found

    def _groups_of(self, program=None):
        return [g for g in {id(g): g for g in self.groups.values()}.values() if program in (None, g.program)]

    def round_values(self, program, repetition=None):
        """{(name, program): the member's value of the round} of the program's hosted groups, from the
        host runs of the round's block (each group's since the last call): in each group the first
        member's (the working tree's) the median of its runs, each other member's that times its ratio
        to the first in the same run, over the runs: the mean over the variants' strata (_ratio_of).
        The members' reports of a run can be taken in different slots (a member with fewer samples
        leaves one waiting), so the round is made of the runs themselves, and what waits is dropped:
        a median of each side's reports alone would pair one run's placement variant with another's.
        The runs are kept as round repetition's (0-based) for revised."""
        found = {}
        for group in self._groups_of(program):
            runs = self.block.pop(_key(group), [])
            for member in group.members:
                self.waiting[member.name, program] = []
            if runs:
                found.update(_group_values(group, program, runs))
                if repetition is not None:
                    self.history.setdefault(_key(group), []).append((repetition, runs))
        return found

    def revised(self):
        """{(name, program): {round: the member's value of the round}} of every group of at least FOLDS
        rounds, made again once the rounds are done: as round_values makes them, each run's ratio to the
        first member rid of the effects of its libraries (placement variant or copy) and of the members'
        places in its process (order), fitted on the rounds of the other folds (_fit). A round
        of eleven runs sees eleven of the 32 variants, and three members take six orders: a process can
        favour one place by several percent in a cell, so a round's mean carried the luck of which it
        drew, three times the scatter of the timing itself for test5's cells at a fifth of a second a
        round (docs/trust.md, "Paired run by run": each round rid of its places and variants)."""
        found = collections.defaultdict(dict)
        for group in self._groups_of():
            rounds = self.history.get(_key(group), [])
            if len(rounds) < FOLDS:
                continue
            fold_of = _folds([r for r, _ in rounds])
            fits = {fold: _effects([run for r, runs in rounds if fold_of[r] != fold for run in runs],
                                   len(group.members)) for fold in range(FOLDS)}
            # The variants' effects are centred on their mean in each fold, whose noise would otherwise
            # set each fold's rounds apart; the centre that the ratios are taken at, the strata's trimmed
            # means (_library_centre), comes from all rounds once, the same for every round.
            everything = _effects([run for _, runs in rounds for run in runs], len(group.members))
            for fold, fitted in fits.items():
                fits[fold] = {key: (by_library, by_order, -_library_centre(everything.get(key, ({},))[0]))
                              for key, (by_library, by_order) in fitted.items()}
            for r, runs in rounds:
                for key, report in _group_values(group, group.program, runs, fits[fold_of[r]]).items():
                    found[key][r] = report
        return dict(found)

    def variant(self, configuration, program):
        """The placement variant of the member's last report; None without variants."""
        return self.last.get((configuration.name, program))

    def run(self, configuration, program, cpu, execute):
        """Runs the member's group on the host unless a report of its last run waits for the member."""
        key = configuration.name, program
        if not self.waiting.get(key):
            self._run(self.groups[key], cpu, execute)

    def report(self, configuration, program):
        """The member's report of its group's host run (run); RunError where the run or its output
        failed."""
        got, self.last[configuration.name, program] = self.waiting[configuration.name, program].pop(0)
        if isinstance(got, RunError):
            raise got
        return got

    def order(self, group):
        """The members' places on the host's command line in its next run: turned by one every run, so
        that each member is loaded first, second, ... equally often. The library loaded first, whose
        static objects are made first, can run a few percent apart from the others for the whole of a
        process (docs/trust.md). With three or more members the order is also reversed every other turn
        over the variants: the host keeps the members' cyclic order, so that without it each member's
        batches would always follow the same other member's, which moved cells with state of their own
        by 0.3 % in the same direction for a whole run."""
        turn = self.turns[_key(group)] = self.turns.get(_key(group), -1) + 1
        n = len(group.members)
        cycle = turn // len(group.libraries[0])
        # The places move on every run, every turn over the variants' strata and every turn over the
        # variants, so that within a round each stratum's runs take every place in turn, and over the
        # rounds each variant does: a process can favour the library it loaded second by up to 7 % in
        # a cell, and a place kept by a variant or a stratum would keep that in its ratio.
        order = [(turn + turn // placement_stats.STRATA + cycle + i) % n for i in range(n)]
        if n > 2 and cycle % 2:
            order.reverse()
        return order

    def command(self, group, order):
        seconds = sum(self.predicted.get((m.name, group.program), 0.0) for m in group.members)
        turn = self.turns[_key(group)]
        return [group.host, "--seconds", f"{seconds:.3f}",
                *(group.libraries[i][turn % len(group.libraries[i])] for i in order)]

    def _run(self, group, cpu, execute):
        limit = sum(self.limits.get((m.name, group.program), 0.0) for m in group.members) or None
        try:
            texts = [self._texts(m, group.program, cpu, execute) for m in group.members]
            order = self.order(group)
            outcome = execute(self.command(group, order), cpu, limit, env=runner.environment())
            if outcome.timed_out:
                raise RunError(f"the host timed out after {outcome.limit or limit:g} s")
            if outcome.returncode != 0:
                raise RunError(f"the host: {runner.exit_text(outcome.returncode)}{runner.tail_text(outcome.stderr)}")
            try:
                output = parse_host(outcome.stdout, len(group.members))
            except parse.ParseError as e:
                raise RunError(parse.excerpt(f"the host: {e}")) from None
            if output.program != group.program:
                raise RunError(f"the host timed {output.program}, not {group.program}")
            refused = parse.decode(outcome.stderr).strip()
            if refused and group.program not in self.said:
                self.said.add(group.program)
                log(f"{group.program}, in-process: {refused}")
            made = [None] * len(group.members)
            for side, member in enumerate(order):
                made[member] = reports(output, *texts[member], self.count.get(group.program))[side]
        except RunError as e:
            made = [e] * len(group.members)
        index = self.turns.get(_key(group), 0) % len(group.libraries[0])
        variant = index if group.placed else None
        if not any(isinstance(r, RunError) for r in made):
            done = HostRun(index, group.placed, tuple(order), tuple(made))
            self.block.setdefault(_key(group), []).append(done)
            if variant is not None:
                self.runs.setdefault(_key(group), []).append(done)
        for member, report in zip(group.members, made):
            self.waiting.setdefault((member.name, group.program), []).append((report, variant))

    def _texts(self, member, program, cpu, execute):
        """The heading and note of the member's program, from one run of it (the first time)."""
        key = member.name, program
        if key not in self.texts:
            count = self.count.get(program) or 1
            outcome = execute(member.command(program, count), cpu, self.limits.get(key), env=runner.environment())
            report = runner.report_of(outcome, count)
            self.texts[key] = report.heading, report.note
        return self.texts[key]
