#!/usr/bin/env python3
"""Whether the verdicts keep their promises on this machine: known changes called, no "same" where a
cell cannot see, the twin without a verdict of its own, the budget kept.

usage: verdicts.py inject [--runs N] [--work DIR] [--rounds R] [--budget S]
       verdicts.py twin [--runs N] [--budget S] [--presets LIST] [--out DIR]
       verdicts.py budget

inject  copies this source tree into DIR (a scratch git repository), adds to each of INJECTED's rows a
        loop whose turns are read from a volatile int and commits it with no turns; then gives the rows
        turns worth about 1.5, 3 and 6 % of their time (from one run of this tree's gcc build), so that
        no code moves, only a number in .data, and measures `strbench run --against HEAD --presets gcc
        --programs test1,test3,test4` N times. The same two builds are then timed independently (R rounds,
        each side's program run in turn, the order swapped every round, each round the next of the
        placement variants, the cells' median ratios), and
        for each run it prints: of the changed cells whose independent effect exceeds the cell's stated
        detectable difference, how many were called slower; the verdicts of "same" on a cell whose own
        figure exceeds the bar; the untouched cells called different. The cells that the tool times
        in-process (test1's and test4's under --against) take their independent effect from the host too,
        each placement variant of the two builds in a host run of its own.
twin    N default-style runs (`strbench run --presets gcc`; --presets "": the run without --presets), each:
        the twin's verdicts other than same, and a sign test over the twin's cells (how many read below 1
        against above), as if the cells were independent and with their shared rounds counted
        (noise.lean); the stated figure, the twin's
        per-round scatter, and the p of the count of cells above 1 less those below, and of each
        program's lean, among the run's rounds with the two sides swapped at random, round by round
        (swapped_count, swapped_rounds). After the runs: each cell's sign test over them (across_runs),
        and the runs' counts against their spreads so, combined (count_score).
budget  `--budget 10`, `--budget 75` and `--repetitions 8`: the measuring time against the budget and
        the reason the run gave where it missed it.
"""
import argparse
import json
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SOURCE = os.path.abspath(os.path.join(TOOLS, ".."))
sys.path.insert(0, TOOLS)
from strbench.data import parse  # noqa: E402
from strbench.measure import in_process, runner  # noqa: E402
from strbench.stats import noise, paired, power  # noqa: E402

PROGRAMS = ("test1", "test3", "test4")
# (file, function, [(program, row label)] the function's rows, share of the row's time injected)
INJECTED = [
    ("test1/techniques.cpp", "test_memcpy", [("test1", "pointer+memcpy+strlen")], 0.015),
    ("test1/techniques.cpp", "test_std_string_static", [("test1", "std::string static")], 0.03),
    ("test1/techniques.cpp", "test_stringstream_static", [("test1", "stringstream static")], 0.06),
    ("test3/test3.cpp", "test_chararystream", [("test3", "CharAryStream")], 0.03),
    ("test3/test3.cpp", "test_stringstream", [("test3", "stringstream")], 0.015),
    ("test4/techniques.cpp", "test_to_string", [("test4", "std::to_string (+)")], 0.06),
    ("common/message_techniques.cpp", "test_chararystream_static",
     [("test1", "CharAryStream static"), ("test4", "CharAryStream static")], 0.015),
]
BASE = 1000000  # a turn count at HEAD that makes no turns, so that the variable stays in .data
NS_PER_TURN = 0.23  # a volatile load and store a turn, g++ -O2 on this kind of machine


def sh(command, cwd=None, **kw):
    print("+", " ".join(command), file=sys.stderr, flush=True)
    return subprocess.run(command, cwd=cwd, check=True, **kw)


def row_times(binary):
    """{row label: ns per line, the median over the input sets} of one run of the program."""
    out = subprocess.run([binary, "-c2000"], capture_output=True, check=True, env=runner.environment()).stdout
    return {row.label: statistics.median([v * 1000 for v in row.cells if v]) for row in parse.parse_report(out).rows}


def inject(source_file, function, variable, turns):
    """Adds the loop at the top of function's body; its turns read from variable (BASE + turns)."""
    with open(source_file, encoding="utf-8") as f:
        text = f.read()
    head = text.index(f"void {function}(")
    body = text.index("{", head) + 1
    declaration = (f"static volatile int {variable} = {BASE + turns};\n"
                   f"static volatile int {variable}_sink;\n")
    text = text[:head] + declaration + text[head:body] + \
        f"\n    for (int i = {BASE}; i < {variable}; ++i)\n        {variable}_sink = i;" + text[body:]
    with open(source_file, "w", encoding="utf-8") as f:
        f.write(text)


def set_turns(source_file, variable, turns):
    with open(source_file, encoding="utf-8") as f:
        text = f.read()
    old = next(line for line in text.splitlines() if line.startswith(f"static volatile int {variable} = "))
    with open(source_file, "w", encoding="utf-8") as f:
        f.write(text.replace(old, f"static volatile int {variable} = {BASE + turns};"))


def copy_tree(target):
    files = subprocess.run(["git", "ls-files", "-z"], cwd=SOURCE, capture_output=True, check=True).stdout
    for name in filter(None, files.decode().split("\0")):
        os.makedirs(os.path.dirname(os.path.join(target, name)) or target, exist_ok=True)
        shutil.copy2(os.path.join(SOURCE, name), os.path.join(target, name))


def placed(tree, program):
    """The paths of the program's placement variants in build tree (not the twin's), [] without them."""
    with open(os.path.join(tree, "strbench-config.json"), encoding="utf-8") as f:
        config = json.load(f)
    found = [os.path.join(v["dir"], program) for v in config.get("placements") or [] if not v.get("twin")]
    return found if found and all(os.path.isfile(p) for p in found) else []


def independent(a_tree, b_tree, rounds, count=300):
    """{(program, label, input set): median of B/A} over rounds, each program's two builds in turn, the
    order swapped every round; where the trees have placement variants (the same recipes), round r
    takes variant r of each side in turn, so that the effect is the one over placements that the
    tool's rounds measure rather than one layout's."""
    ratios = {}
    for r in range(rounds):
        for program in PROGRAMS:
            a_variants, b_variants = placed(a_tree, program), placed(b_tree, program)
            if a_variants and len(a_variants) == len(b_variants):
                a, b = a_variants[r % len(a_variants)], b_variants[r % len(b_variants)]
            else:
                a, b = os.path.join(a_tree, "bin", program), os.path.join(b_tree, "bin", program)
            sides = (a, b) if r % 2 == 0 else (b, a)
            out = {}
            for side in sides:
                run = subprocess.run([side, f"-c{count}"], capture_output=True, check=True, env=runner.environment())
                out[side] = parse.parse_report(run.stdout)
            for x, y in zip(out[a].rows, out[b].rows):
                for s, (u, v) in enumerate(zip(x.cells, y.cells)):
                    if u and v:
                        ratios.setdefault((program, x.label, s), []).append(v / u)
    return {key: statistics.median(v) for key, v in ratios.items()}


def independent_host(a_build, b_build, seconds=0.05, repeats=8):
    """{(program, label, input set): median of B/A} of the programs with technique libraries, timed by
    the host as the tool's in-process instrument times them: each placement variant of the two builds
    (the same recipe) in repeats short host runs of its own, the order turned run by run (a process
    can favour one of its libraries for its whole life, so one long run a variant is not enough); a
    run's ratio the median over its host rounds, a variant's the median over its runs, the cell's the
    median over the variants."""
    with open(os.path.join(a_build, "strbench-config.json"), encoding="utf-8") as f:
        config = json.load(f)
    host = config["in_process"]["host"].replace(config["bin_dir"], os.path.join(a_build, "bin"))
    found = {}
    for program, a_variants in (config["in_process"].get("variants") or {}).items():
        if program not in PROGRAMS:
            continue
        per = {}  # {(cell, variant): [ratio per run]}
        for repeat in range(repeats):
            for k, a_lib in enumerate(a_variants):
                a_lib = os.path.join(a_build, os.path.relpath(a_lib, os.path.dirname(config["bin_dir"])))
                b_lib = a_lib.replace(a_build, b_build, 1)
                flip = (k + repeat) % 2
                out = subprocess.run([host, "--seconds", str(seconds), *([b_lib, a_lib] if flip else [a_lib, b_lib])],
                                     capture_output=True, check=True, env=runner.environment()).stdout
                parsed = in_process.parse_host(out, 2)
                for (row, input_set), rounds in parsed.values.items():
                    ratios = [(r[0] / r[1]) if flip else (r[1] / r[0]) for r in rounds if r[0] and r[1]]
                    if ratios:
                        key = (program, parsed.rows[row][0], input_set)
                        per.setdefault((key, k), []).append(statistics.median(ratios))
        cells = {}
        for (key, _), runs in per.items():
            cells.setdefault(key, []).append(statistics.median(runs))
        found.update({key: statistics.median(v) for key, v in cells.items()})
    return found


def report_json(tool, results):
    out = subprocess.run([tool, "report", results, "--format", "json"], capture_output=True, check=True).stdout
    return json.loads(out)


def judge_injection(report, truth, changed):
    """The figures of one --against run: (called, larger, blind same, alarms, untouched, the stated figure)."""
    (table,) = [t for t in report["changes"] if t["kind"] == "against REF"]
    called = larger = blind = alarms = untouched = 0
    for r in table["rows"]:
        if r["side"] is not None or r["verdict"] is None:
            continue
        key = (r["program"], r["technique"], r["input_set"])
        sees = r.get("detectable")
        if r["verdict"] == paired.SAME and (sees is None or sees > power.LIMIT):
            blind += 1
        if (r["program"], r["technique"]) in changed:
            effect = truth.get(key, 1.0) - 1.0
            if sees is not None and effect > sees:
                larger += 1
                called += r["verdict"] == paired.SLOWER
        else:
            untouched += 1
            alarms += r["verdict"] in (paired.FASTER, paired.SLOWER)
    noise = report["runs"][0]["noise"] or {}
    return called, larger, blind, alarms, untouched, noise.get("detectable")


def cmd_inject(args):
    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="strbench-verdicts-"))
    src, ref = os.path.join(work, "src"), os.path.join(work, "ref")
    times = {p: row_times(os.path.join(SOURCE, "build", "gcc", "bin", p)) for p in PROGRAMS}
    turns = {}
    for tree in (src, ref):
        copy_tree(tree)
        for k, (source_file, function, rows, _) in enumerate(INJECTED):
            inject(os.path.join(tree, source_file), function, f"s_probe_turns_{k}", 0)
    sh(["git", "init", "-q"], cwd=src)
    sh(["git", "add", "-A"], cwd=src)
    sh(["git", "-c", "user.name=probe", "-c", "user.email=probe@localhost", "commit", "-qm", "no turns"], cwd=src)
    for k, (source_file, function, rows, share) in enumerate(INJECTED):
        ns = statistics.median(times[p][label] for p, label in rows)
        turns[k] = max(1, round(share * ns / NS_PER_TURN))
        set_turns(os.path.join(src, source_file), f"s_probe_turns_{k}", turns[k])
        print(f"{function}: {turns[k]} turns, about {100 * share:.1f} % of {ns:.0f} ns", file=sys.stderr)
    tool = os.path.join(src, "strbench")
    results = []
    for n in range(args.runs):
        path = os.path.join(work, f"against-{n + 1}.json")
        sh([tool, "run", "--against", "HEAD", "--presets", "gcc", "--programs", ",".join(PROGRAMS), "--jobs", "4",
            "--budget", str(args.budget), "--results", path], stdout=subprocess.DEVNULL)
        results.append(path)
    for tree in (src, ref):
        sh(["cmake", "--preset", "gcc"], cwd=tree, stdout=subprocess.DEVNULL)
        sh(["cmake", "--build", "--preset", "gcc", "-j4"], cwd=tree, stdout=subprocess.DEVNULL)
        sh(["cmake", "--build", "--preset", "gcc", "-j4", "--target", *(f"{p}_placements" for p in PROGRAMS)],
           cwd=tree, stdout=subprocess.DEVNULL)
    truth = independent(os.path.join(ref, "build", "gcc"), os.path.join(src, "build", "gcc"), args.rounds)
    # The cells the tool timed in-process: their truth from the host, as the tool's instrument times them.
    hosted = independent_host(os.path.join(ref, "build", "gcc"), os.path.join(src, "build", "gcc"))
    for key in sorted(hosted):
        if key in truth and key[:2] in {row for _, _, rows, _ in INJECTED for row in rows}:
            print(f"{key[0]} {key[1]} set {key[2]}: programs B/A {truth[key]:.3f}, in-process {hosted[key]:.3f}")
    truth.update(hosted)
    changed = {row for _, _, rows, _ in INJECTED for row in rows}
    for k, (_, function, rows, share) in enumerate(INJECTED):
        effects = ", ".join(f"{truth[key]:.3f}" for key in sorted(truth) if key[:2] in rows)
        print(f"{function} ({100 * share:.1f} %, {turns[k]} turns): independent B/A {effects}")
    for path in results:
        called, larger, blind, alarms, untouched, stated = judge_injection(report_json(tool, path), truth, changed)
        print(f"{os.path.basename(path)}: stated {100 * (stated or math.nan):.1f} %; changed cells above their "
              f"figure called {called} of {larger}; same above the bar {blind}; untouched false alarms {alarms} of "
              f"{untouched}")
    print(f"work tree: {work}")


def run_tool(out, name, *arguments):
    """Runs this tree's strbench run with arguments, its results file out/name.json (out None: a temporary
    one); returns the file's data and its JSON report."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(out or tmp, f"{name}.json")
        sh([os.path.join(SOURCE, "strbench"), "run", *arguments, "--results", path], stdout=subprocess.DEVNULL)
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        return data, report_json(os.path.join(SOURCE, "strbench"), path)


def across_runs(ratios):
    """Each twin cell's sign test over the runs ({cell: [its report ratio in each run]}; the runs are
    independent, whatever a run's cells share): (the cells whose p is at or below 0.05, how many of
    them chance gives: each cell's exact chance of that p, were the twin without bias)."""
    called = [key for key, values in ratios.items() if paired.sign_test(values)[0] <= 0.05]
    expected = 0.0
    for values in ratios.values():
        n = sum(r != 1 for r in values)
        expected += sum(math.comb(n, k) for k in range(n + 1)
                        if paired.sign_test([0.5] * k + [2.0] * (n - k))[0] <= 0.05) / 2 ** n
    return called, expected


def cmd_twin(args):
    ratios, scores = {}, []
    for n in range(args.runs):
        presets = ["--presets", args.presets] if args.presets else []
        data, report = run_tool(args.out, f"twin-{n + 1}", *presets, "--budget", str(args.budget))
        twins = {c["column"] for c in report["columns"] if c.get("twin_of")}
        twin = [m for m in report["measurements"] if m["column"] in twins]
        for m in twin:
            if m.get("ratio") is not None:
                ratios.setdefault((m["program"], m["technique"], m["input_set"]), []).append(m["ratio"])
        verdicts = [m.get("ratio_verdict") for m in twin]
        below = sum(1 for m in twin if m.get("ratio") is not None and m["ratio"] < 1)
        above = sum(1 for m in twin if m.get("ratio") is not None and m["ratio"] > 1)
        p, _, _ = paired.sign_test([0.5] * below + [2.0] * above)
        decided = sum(1 for v in verdicts if v in (paired.FASTER, paired.SLOWER))
        said = [w for w in data["context"].get("warnings", []) if w.startswith("measured ")]
        which = ", ".join(f"{m['program']} {m['technique']} {m['input_set']} {m['ratio']:.3f}" for m in twin
                          if m.get("ratio_verdict") in (paired.FASTER, paired.SLOWER))
        leaning = twin_lean(data)
        count_p, count_spread = swapped_count(data)
        scores.append(count_score(data, count_spread))
        print(f"run {n + 1}: twin cells {len(twin)}, verdicts other than same {decided} ({which}); below 1 {below}, "
              f"above {above}, sign test p = {p:.2f}; the cells' medians over the rounds {leaning.below} below 1 "
              f"against {leaning.above}, sign test p = {leaning.p:.2f}, counting their shared rounds "
              f"p = {leaning.shared:.2f} "
              f"(their signs' mean correlation {leaning.correlation:.3f}); stated {stated(report)}, the twin's "
              f"per-round scatter {100 * twin_scatter(data):.2f} % (median cell); "
              f"measured {data['measurement_seconds']} s; the count against its rounds with the sides swapped at "
              f"random: p = {count_p:.3f} (its spread there {count_spread:.1f} cells); each program's lean so: p = "
              + ", ".join(f"{p} {v:.3f}" for p, v in swapped_rounds(data).items())
              + (f"; {said[0]}" if said else ""))
    if args.runs > 1:
        called, expected = across_runs(ratios)
        below = sum(r < 1 for values in ratios.values() for r in values)
        above = sum(r > 1 for values in ratios.values() for r in values)
        combined = sum(scores) / math.sqrt(len(scores))
        print(f"over the {args.runs} runs: {below} cells below 1 against {above}; each cell's sign test over the runs "
              f"at or below 0.05 in {len(called)} of {len(ratios)} ({expected:.1f} expected); each run's count "
              f"against its spread with the sides swapped at random, combined: z = {combined:.2f}"
              + (" (" + ", ".join(f"{p} {t} {i} {sum(r < 1 for r in ratios[p, t, i])}/{len(ratios[p, t, i])} "
                                  "below" for p, t, i in called) + ")" if called else ""))


def stated(report):
    noise = report["runs"][0]["noise"] or {}
    return f"{100 * noise['detectable']:.2f} %" if noise.get("detectable") is not None else "nothing"


def twin_pairs(data):
    """[(key, the twin cell's round values, its original's)] of a results file's twin cells."""
    by = {(m["configuration"], m["program"], m["technique"], m["input_set"]): m["values_ns"]
          for m in data["measurements"]}
    twin, original = data["twin"], data["configurations"][0]["name"]
    return [(key, values, by[original, *key[1:]]) for key, values in by.items()
            if key[0] == twin and (original, *key[1:]) in by]


def twin_scatter(data):
    """The median over the twin's cells of the scaled median absolute deviation of log(twin / original)
    over the rounds."""
    spreads = []
    for _, values, theirs in twin_pairs(data):
        logs = [math.log(a / b) for a, b in zip(values, theirs) if a and b]
        if len(logs) > 1:
            middle = statistics.median(logs)
            spreads.append(1.4826 * statistics.median(abs(x - middle) for x in logs))
    return statistics.median(spreads) if spreads else math.nan


def twin_logs(data):
    """{program: [per twin cell, the log of twin / original of each round (0 where either failed)]}."""
    logs = {}
    for key, values, theirs in twin_pairs(data):
        logs.setdefault(key[1], []).append([math.log(a / b) if a and b else 0.0 for a, b in zip(values, theirs)])
    return logs


def swapped(cells, statistic, draws, seed):
    """The p of abs(statistic(cells, signs)) among the same with the two sides swapped at random round
    by round (signs: -1 where a round's sides are swapped; each round's cells together, so their shared
    rounds are kept), and those draws' standard deviation."""
    if not cells:
        return math.nan, math.nan
    draw = random.Random(seed)
    rounds = len(cells[0])
    seen = abs(statistic(cells, [1] * rounds))
    drawn = [statistic(cells, [draw.choice((-1, 1)) for _ in range(rounds)]) for _ in range(draws)]
    return (1 + sum(abs(x) >= seen for x in drawn)) / (1 + draws), statistics.pstdev(drawn)


def _medians(cells, signs):
    return [statistics.median(x * s for x, s in zip(cell, signs)) for cell in cells]


def swapped_rounds(data, draws=400, seed=1):
    """Per program of the twin's: the p of its lean (the mean over its cells of their medians over the
    rounds of log(twin / original)) among its rounds with the sides swapped at random (swapped): a lean
    that holds over a run beyond what its rounds' noise gives. {program: p}."""
    return {program: swapped(cells, lambda c, signs: statistics.fmean(_medians(c, signs)), draws, seed)[0]
            for program, cells in twin_logs(data).items()}


def swapped_count(data, draws=300, seed=2):
    """The sign test over a run's twin cells with their shared rounds kept: the p of the count of cells
    above 1 less those below among the rounds with the sides swapped at random (swapped), and the
    spread of that count there (against the square root of the cells' number, were they independent)."""
    cells = [cell for program in twin_logs(data).values() for cell in program]
    return swapped(cells, lambda c, signs: sum((m > 0) - (m < 0) for m in _medians(c, signs)), draws, seed)


def count_score(data, spread):
    """A run's count of twin cells above 1 less those below, in units of its spread among the rounds with
    the sides swapped at random (swapped_count): the runs' scores add up as independent normal ones
    (Stouffer's z is their sum over the square root of their number)."""
    cells = [cell for program in twin_logs(data).values() for cell in program]
    if not cells or not spread:
        return 0.0
    return sum((m > 0) - (m < 0) for m in _medians(cells, [1] * len(cells[0]))) / spread


def twin_lean(data):
    """noise.lean of a results file's twin cells against their originals' (its round values)."""
    return noise.lean([(values, theirs) for _, values, theirs in twin_pairs(data)])


def cmd_budget(args):
    for arguments in (["--budget", "10"], ["--budget", "75"], ["--repetitions", "8"]):
        data, _ = run_tool(args.out, "budget" + "".join(arguments).replace("-", "_"), "--presets", "gcc", *arguments)
        said = [w for w in data["context"].get("warnings", []) if w.startswith("measured ")]
        print(f"{' '.join(arguments)}: measured {data['measurement_seconds']} s of {data['budget_seconds']} s, "
              f"{data['repetitions']} rounds, design {data.get('design', {}).get('kind')}; "
              f"{said[0] if said else 'no budget warning'}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    a = sub.add_parser("inject")
    a.add_argument("--runs", type=int, default=1)
    a.add_argument("--work")
    a.add_argument("--rounds", type=int, default=100)
    a.add_argument("--budget", type=float, default=75)
    t = sub.add_parser("twin")
    t.add_argument("--runs", type=int, default=3)
    t.add_argument("--budget", type=float, default=75)
    t.add_argument("--presets", default="gcc", help="the presets measured; empty: those of a run without --presets")
    t.add_argument("--out", help="a directory that keeps the results files")
    b = sub.add_parser("budget")
    b.add_argument("--out", help="a directory that keeps the results files")
    args = ap.parse_args()
    {"inject": cmd_inject, "twin": cmd_twin, "budget": cmd_budget}[args.command](args)


if __name__ == "__main__":
    main()
