"""Shared by the tool's tests: the package on sys.path and the recorded fixtures."""
import json
import os
import re
import shlex
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DATA = os.path.join(HERE, "data")
LAUNCHER = os.path.join(ROOT, "strbench")

sys.path.insert(0, os.path.join(ROOT, "tools"))

from strbench import leftovers  # noqa: E402
from strbench.data import results  # noqa: E402

# The tests' temporary trees carry this process's PID: where a killed strbench test leaves them, the
# next run or test removes them.
tempfile.template = leftovers.tag(leftovers.TEST_PREFIX)
from strbench.analysis import analyse, table  # noqa: E402


def data(name):
    with open(os.path.join(DATA, name), "rb") as f:
        return f.read()


def path(name):
    return os.path.join(DATA, name)


def run_of(name):
    return table.Run(name, results.Results.load(path(name)))


def load(name):
    """The file's form of a recorded results file, validated and of the current version."""
    return results.Results.load(path(name)).data()


def analysed(*runs, **choices):
    """The analysis (analyse.Analysis) of recorded results files, each a name in data/ or a table.Run;
    choices: those of analyse.Options (stat, baseline, reference, kinds, chosen, rules)."""
    return analyse.analyse([run_of(r) if isinstance(r, str) else r for r in runs], analyse.Options(**choices))


def with_callees(name):
    """A recorded results file (a name in data/) whose counted cells each split their instructions:
    sprintf's 90 % in formatting/stdio, a stream row's 60 % in locale and facets, the others' 70 % in
    their own code, the rest in strlen/strcmp; as a table.Run."""
    found = load(name)
    for m in found["measurements"]:
        total = m.get("instructions")
        if total is None:
            continue
        group, share = (("stdio", 0.9) if m["technique"] == "sprintf" else
                        ("locale", 0.6) if "stream" in m["technique"].lower() else ("own", 0.7))
        big = round(total * share, 2)
        m["callees"] = {group: big, "strlen": round(total - big, 2)}
    return table.Run(name, found)


def two_hosts(**choices):
    """The analysis of the two recorded results files: hostA (gcc, clang) and hostB (gcc, mingw);
    choices: those of analyse.Options."""
    return analysed("results-hostA.json", "results-hostB.json", **choices)


# Fixture lists: the rows of the recorded reports in data/, as those builds printed them.
TEST1_12 = ["sprintf", "pointer+memcpy+strlen", "strcpy+strcat", "std::string (+)", "std::string (rsv +=)",
            "std::string static", "stringstream local", "stringstream static", "strstream local",
            "strstream static", "CharAryStream local", "CharAryStream static"]
TEST1_15 = TEST1_12[:6] + ["WTL::CString (+)", "WTL::CString (rsv +=)", "WTL::CString Format"] + TEST1_12[6:]
SINGLE = ["sprintf", "CharAryStream", "stringstream"]
TEST4_LIBSTDCXX = ["sprintf", "to_chars+memcpy", "std::to_string (+)", "fmt::format", "fmt::format_to",
                   "ospanstream local", "ospanstream static", "absl::StrCat", "absl::StrAppend",
                   "CharAryStream static"]
TEST4_LIBCXX = ["sprintf", "to_chars+memcpy", "std::to_string (+)", "std::format", "std::format_to_n", "fmt::format",
                "fmt::format_to", "CharAryStream static"]
TEST5_LIBSTDCXX = ["sprintf", "to_chars+memcpy", "std::string (+)", "std::string static", "fmt::format_to",
                   "ospanstream static", "absl::StrAppend", "stringstream static", "CharAryStream static"]

# Recorded reports that fake programs print, one per program (count 10000), and the measurements each
# gives (rows times input sets).
FIXTURES = {"test1": "gcc-test1.out", "test2": "mingw-test2.out", "test3": "gcc-test3.out", "test4": "gcc-test4.out",
            "test5": "gcc-test5.out"}
# The try programs' reports (docs/example-technique.cpp's row in gcc), for strbench try on fakes.
TRY_FIXTURES = {"try": "gcc-try.out", "try_sweep": "gcc-try_sweep.out"}
FIXTURE_MEASUREMENTS = {"test1": len(TEST1_12) * 2, "test2": len(SINGLE), "test3": len(SINGLE),
                        "test4": len(TEST4_LIBSTDCXX) * 2, "test5": len(TEST5_LIBSTDCXX) * 5}


# Stable names: a rename breaks the readers of the CSV and JSON reports.
MEASUREMENT_FIELDS = ["program", "technique", "input_set", "instrument", "count", "repetitions", "n", "min_ns",
                      "median_ns", "mean_ns", "stdev_ns", "cv", "spread", "stat", "headline_ns", "unstable",
                      "near_resolution", "baseline", "relative", "ratio_to", "ratio", "relative_low",
                      "relative_high", "relative_p", "relative_rounds", "relative_verdict", "ratio_low",
                      "ratio_high", "ratio_p", "ratio_rounds", "ratio_verdict", "instructions_per_line",
                      "estimated_cycles_per_line", "allocations_per_line", "relative_q", "ratio_q",
                      "placement_variants", "placement_moves", "placement_margin", "relative_placement",
                      "ratio_placement",
                      *(f"callees_{group}_per_line" for group in ("stdio", "locale", "stream", "string",
                                                                  "allocation", "memcpy", "strlen", "number", "own",
                                                                  "other", "unnamed"))]
COLUMN_FIELDS = ["run", "file", "date", "host", "cpu_model", "cpu_count", "column", "configuration",
                 "compiler_id", "compiler_version", "compiler", "stdlib", "build_type", "cxx_flags",
                 "linker_flags", "runs_on", "twin_of", "counts_status", "noise_floor", "noise_held_out_judged",
                 "noise_held_out_sign_test_alarms", "noise_held_out_floor_alarms", "noise_held_out_table_wide_alarms",
                 "noise_detectable", "placement_largest", "placement_median", "position_before", "position_after",
                 "position_p"]

# The change's fields, after those, in a report with a change table (against REF, across files).
CHANGE_FIELDS = ["change_against", "change_kind", "change_ratio", "change_low", "change_high", "change_p", "change_q",
                 "change_verdict", "change_layout", "change_placement", "change_instructions_per_line",
                 "change_estimated_cycles_per_line", "change_allocations_per_line"]


def unfolded(text):
    """A markdown report with its folded list items on one line again: a continuation line (indented,
    no list item of its own) joined to the line before."""
    return re.sub(r"\n {2}(?: {2})?(?!- )(?=\S)", " ", text)


def measured_cells(table):
    return [(row, column, cell) for row, column, cell in table.cells() if cell.values is not None]


class FakeBuild:
    """A build tree of preset under root whose programs are shell scripts: each appends "PID PROGRAM ARGS"
    to root/started, runs body (shell code) and prints its recorded report with the count it was given.
    faults: {program: (call, shell code)} runs that code before the report on that call of the program
    (1-based; call 1 is the calibration run); config: entries of its configuration record. For
    --no-build --build-root root."""

    def __init__(self, root, body="", preset="gcc", faults=None, config=None):
        self.root = root
        self.preset = preset
        self.bin = os.path.join(root, preset, "bin")
        self.started = os.path.join(root, "started")
        self.results = os.path.join(root, "results.json")
        os.makedirs(self.bin)
        for program, fixture in FIXTURES.items():
            call, code = (faults or {}).get(program, (0, ":"))
            script = os.path.join(self.bin, program)
            calls = shlex.quote(script + ".calls")
            with open(script, "w", encoding="utf-8") as f:
                f.write(f'#!/bin/sh\necho "$$ {program} $*" >> "{self.started}"\nn=${{1#-c}}\n'
                        f"call=$(( $(cat {calls} 2>/dev/null || echo 0) + 1 ))\necho $call > {calls}\n"
                        f"if [ $call = {call} ]; then {code}; fi\n{body}\n"
                        f'LC_ALL=C sed "s/10000/$n/" "{path(fixture)}"\n')
            os.chmod(script, 0o755)
        config = {"name": preset, "bin_dir": self.bin, "build_type": "Release", "compiler": "/usr/bin/g++",
                  "compiler_id": "GNU", "compiler_version": "12.2.0", "cxx_flags": "-O2", "emulator": [],
                  "executable_suffix": "", "linker_flags": "", "stdlib": "libstdc++", **(config or {})}
        with open(os.path.join(root, preset, "strbench-config.json"), "w", encoding="utf-8") as f:
            json.dump(config, f)

    def args(self, *extra):
        """The arguments of strbench run of this build alone, without counts and twin, into self.results."""
        return ["run", "--presets", self.preset, "--no-build", "--build-root", self.root, "--results", self.results,
                "--counts", "off", "--twin", "off", *extra]

    def command(self, *extra):
        """That run through the launcher."""
        return [LAUNCHER, *self.args(*extra)]

    def load(self):
        return results.Results.load(self.results).data()

    def marker(self, name):
        return os.path.join(self.root, name)


def started_programs(log):
    """[(pid, program, args)] from the log that FakeBuild's programs write."""
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as f:
        return [(int(line.split()[0]), line.split()[1], line.split()[2:]) for line in f if line.strip()]


def carrying(token):
    """The pids of the running processes whose environment holds token (NAME=value): a test's
    processes, whatever started them."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if token.encode() in f.read().split(b"\0"):
                    with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                        if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                            found.append(int(entry))
        except OSError:  # gone meanwhile, or not ours
            pass
    return found


# results-default-test4.json: test4's measurements of a default run (gcc, clang, clang-libcxx, mingw and the gcc
# twin, 64 rounds, counts), the other programs cut out.
DEFAULT_TEST4 = "results-default-test4.json"


def browser():
    """The headless Chromium of the browser tests: $STRBENCH_BROWSER, else chromium-headless-shell or
    chromium on PATH; None when there is none."""
    setting = os.environ.get("STRBENCH_BROWSER")
    if setting:
        return shutil.which(setting)
    return shutil.which("chromium-headless-shell") or shutil.which("chromium")


def compare_tool():
    """Google Benchmark's compare.py (Debian's libbenchmark-tools): $STRBENCH_COMPARE, else the package's;
    None when it is not there or this Python lacks the scipy and numpy it imports."""
    found = os.environ.get("STRBENCH_COMPARE") or "/usr/share/benchmark/compare.py"
    if not os.path.isfile(found):
        return None
    import importlib.util
    return found if all(importlib.util.find_spec(m) for m in ("scipy", "numpy")) else None


def browser_command(binary, profile, *arguments):
    """A headless run that reaches no network, in a fresh profile; --no-sandbox only as root."""
    command = [binary, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--host-resolver-rules=MAP * ~NOTFOUND",
               f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    return command + list(arguments)


def with_orders(name, effect=1.0):
    """The recorded results file with the balanced run order recorded, as a newer file has it; effect:
    the twin's values times that in the rounds where it ran after its original (a position effect)."""
    from strbench.stats import order
    data = load(name)
    names = [c["name"] for c in data["configurations"]]
    data["orders"] = [order.round_order(names, r) for r in range(data["repetitions"])]
    twin = next(c for c in data["configurations"] if c.get("twin_of"))
    for m in data["measurements"]:
        if m["configuration"] == twin["name"]:
            m["values_ns"] = [v * effect if v is not None and o.index(twin["name"]) > o.index(twin["twin_of"]) else v
                              for v, o in zip(m["values_ns"], data["orders"])]
    return table.Run(name, data)


# A run with --against main on results-twin.json: gcc beside its build of main, clang without one.
# The REF build is gcc's values within a few per cent, round by round, and so is the twin of the working
# tree's gcc, which has AGAINST_SLOWER slower with more instructions, AGAINST_LAYOUT faster with every count equal,
# AGAINST_ALLOCATION one more allocation at the same time, AGAINST_BORDERLINE slower in 9 of 12 rounds.
AGAINST_SLOWER = ("test1", "CharAryStream static", 1.5, {"instructions": 116.0, "estimated_cycles": 150.0})
AGAINST_LAYOUT = ("test1", "strcpy+strcat", 0.8, {})
AGAINST_ALLOCATION = ("test1", "std::string (+)", 1.0, {"allocations": 1.0})
AGAINST_BORDERLINE = ("test1", "stringstream static", [1.15] * 9 + [0.95] * 3, {})
AGAINST_CHANGES = (AGAINST_SLOWER, AGAINST_LAYOUT, AGAINST_ALLOCATION, AGAINST_BORDERLINE)


def _jitter(values, offset):
    """values within 2 % of themselves, round by round, as a second measurement of them gives."""
    return [None if v is None else v * (1 + 0.02 * (((r * 5 + offset) % 7) - 3) / 3) for r, v in enumerate(values)]


def against_data(changed=AGAINST_CHANGES, ref="main"):
    """The results file's form of that run; changed: (program, technique, the time's factor or one
    per round, {count: added})."""
    import copy
    data = load("results-twin.json")
    configurations = data["configurations"]
    gcc = next(c for c in configurations if c["name"] == "gcc")
    configurations.insert(configurations.index(gcc) + 1, dict(copy.deepcopy(gcc), name=f"gcc@{ref}", ref_of="gcc"))
    data["against"] = {"ref": ref, "commit": "0" * 40, "name": ref}
    data["counts"]["configurations"][f"gcc@{ref}"] = {"status": "measured"}
    data["measurements"] = [m for m in data["measurements"] if m["configuration"] != "gcc twin"]
    effects = {(program, technique): (factor, added) for program, technique, factor, added in changed}
    for k, m in enumerate(list(data["measurements"])):
        if m["configuration"] != "gcc":
            continue
        data["measurements"].append(dict(copy.deepcopy(m), configuration=f"gcc@{ref}",
                                         values_ns=_jitter(m["values_ns"], k)))
        factor, added = effects.get((m["program"], m["technique"]), (1.0, {}))
        factors = factor if isinstance(factor, list) else [factor] * len(m["values_ns"])
        m["values_ns"] = [None if v is None else v * f for v, f in zip(m["values_ns"], factors)]
        for field, extra in added.items():
            m[field] += extra
        data["measurements"].append(dict(copy.deepcopy(m), configuration="gcc twin",
                                         values_ns=_jitter(m["values_ns"], k + 3)))
    return data


def against_run(changed=AGAINST_CHANGES, ref="main"):
    """That run as a table.Run."""
    return table.Run("results-against.json", against_data(changed, ref))


def wait_for(condition, process):
    """Waits until condition() holds or the process ends; a guard against a stuck test of 120 s, not a
    measurement."""
    deadline = time.monotonic() + 120
    while not condition() and process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.02)
    return condition()
