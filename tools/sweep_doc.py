#!/usr/bin/env python3
"""Fills the figures of docs/sweep.md from the results file the document names, through the report's own
analysis, so that the page says what that run says.

The document names its results file, relative to itself, in a line `<!-- results: FILE -->`, and holds
its figures in marked blocks, `<!-- figures NAME -->` up to `<!-- end NAME -->`; this rewrites every
block's lines and leaves the rest of the text as it is.

usage: sweep_doc.py [--check] [DOC]
  DOC      the document (docs/sweep.md beside this folder)
  --check  write nothing; exit 1 with a diff when the blocks are not what the results file gives

Refresh the page from a new run: `./strbench run --programs test5 --results FILE`, copy FILE over the one
the page names, then run this.
"""
import argparse
import difflib
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from strbench.analysis import analyse, sweep, table  # noqa: E402
from strbench.data import results  # noqa: E402
from strbench.errors import ResultsError  # noqa: E402

DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "sweep.md")
PROGRAM = "test5"
RESULTS_LINE = re.compile(r"^<!-- results: (\S+) -->$", re.M)
BLOCK = re.compile(r"^(<!-- figures (\S+) -->\n)(.*?)(^<!-- end \2 -->)$", re.M | re.S)


class DocError(Exception):
    pass


def _n(value, digits=3):
    """Three significant digits, whole numbers from 1000 on."""
    if value is None:
        return ""
    if abs(value) >= 999.5:
        return f"{value:.0f}"
    return f"{value:.{digits}g}"


def _range(values, digits=2):
    low, high = min(values), max(values)
    return _n(low, digits) if _n(low, digits) == _n(high, digits) else f"{_n(low, digits)} to {_n(high, digits)}"


def the_sweep(path):
    """The sweep.Sweep of test5 and the results.Results of a results file."""
    try:
        found = results.Results.load(path)
    except ResultsError as e:
        raise DocError(str(e)) from None
    analysis = analyse.analyse([table.Run(path, found)], analyse.Options())
    swept = [s for s in analysis.sweeps if s.program == PROGRAM]
    if not swept:
        raise DocError(f"{path}: no {PROGRAM} sweep in it")
    return swept[0], found


def _configurations(s):
    return list(dict.fromkeys(f.configuration for f in s.fits))


def block_run(s, found):
    context = found.context
    names = ", ".join(f"`{c}`" for c in _configurations(s))
    twin = f" and the twin `{found.twin}`" if found.twin else ""
    counted = [c for c, v in (found.counts or {}).get("configurations", {}).items() if v.get("status") == "measured"]
    counts = f", counts under callgrind in {', '.join(f'`{c}`' for c in counted)}" if counted else ""
    rounds = next((f.time.rounds for f in s.fits if f.time is not None), 0)
    usage = context.get("usage") or {}
    steal = f", {usage['steal']:.0%} steal during the run" if usage.get("steal") is not None else ""
    where = ", ".join(x for x in (context.get("virtual_machine") and f"a {context['virtual_machine']} virtual machine",
                                  context.get("cpu_count") and f"{context['cpu_count']} cores of "
                                                               f"{context.get('cpu_model') or 'a CPU'}") if x)
    return [f"One run of {names}{twin}{counts}: {rounds} rounds, {found.count.get(PROGRAM)} lines per batch of "
            f"{PROGRAM}, taken {context.get('date', '')[:10]} on {where}{steal}, not pinned."]


def block_table(s, found):
    configurations = _configurations(s)
    counted = [c for c in configurations
               if any(f.configuration == c and f.count_fits.get("instructions") for f in s.fits)]
    fits = {(f.configuration, f.technique): f for f in s.fits}
    techniques = list(dict.fromkeys(f.technique for f in s.fits))
    head = (["technique"] + [f"`{c}` ns: fixed, per byte" for c in configurations]
            + [f"`{c}` instructions: fixed, per byte" for c in counted])
    lines = ["| " + " | ".join(head) + " |", "|---" + "|---:" * (len(head) - 1) + "|"]
    for technique in techniques:
        cells = [f"`{technique}`"]
        for c in configurations:
            t = fits.get((c, technique))
            t = t and t.time
            cells.append(f"{_n(max(t.fixed, 0.0))}, {_n(max(t.per_byte, 0.0))}" if t else "")
        for c in counted:
            i = fits.get((c, technique))
            i = i and i.count_fits.get("instructions")
            cells.append(f"{_n(i.fixed)}, {_n(i.per_byte)}" if i else "")
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def block_per_byte(s, found):
    lines = []
    for c in _configurations(s):
        mine = [f for f in s.fits if f.configuration == c]
        times = [f.time.per_byte for f in mine if f.time is not None]
        counts = [f.count_fits["instructions"].per_byte for f in mine if f.count_fits.get("instructions")]
        text = f"- `{c}`: {_range(times)} ns per byte"
        if counts:
            text += f", {_range(counts)} instructions per byte"
        lines.append(text)
    return lines


def block_cheapest(s, found):
    return [f"- `{c.configuration}`: {sweep.cheapest_sentence(c)}" for c in s.cheapest]


def block_crossings(s, found):
    if not s.crossings:
        return ["- none inside the swept lengths"]
    out = []
    for c in s.crossings:
        what = (f"`{c.overtaken}` is overtaken by `{c.overtaker}` {c.statement()}" if c.stated
                else f"`{c.overtaken}` and `{c.overtaker}`: {c.statement()}")
        agree = "the measured points agree" if c.confirmed else "the measured points do not agree"
        out.append(f"- `{c.configuration}`, {c.metric}: {what} ({agree})")
    return out


def block_fits(s, found):
    configurations = [c for c in _configurations(s) if any(f.configuration == c and f.fit_words() for f in s.fits)]
    if not configurations:
        return ["No configuration was counted."]
    words = {(f.configuration, f.technique): f.fit_words() for f in s.fits}
    lines = ["| technique | " + " | ".join(f"`{c}`" for c in configurations) + " |",
             "|---" * (len(configurations) + 1) + "|"]
    for technique in dict.fromkeys(f.technique for f in s.fits):
        lines.append(f"| `{technique}` | " + " | ".join(words.get((c, technique)) or "" for c in configurations)
                     + " |")
    return lines


def block_steps(s, found):
    counted = [f for f in s.fits if f.count_fits.get("instructions")]
    if not counted:
        return ["No configuration was counted."]
    lengths = [f"{a}-{b}" for a, b in zip(s.lengths, s.lengths[1:])]
    lines = ["| configuration | technique | " + " | ".join(f"{x} bytes" for x in lengths) + " |",
             "|---|---" + "|---:" * len(lengths) + "|"]
    for f in counted:
        values = [(c or {}).get("instructions") for c in f.counts]
        steps = ["" if a is None or b is None else f"{b - a:.0f}" for a, b in zip(values, values[1:])]
        lines.append(f"| `{f.configuration}` | `{f.technique}` | " + " | ".join(steps) + " |")
    return lines


BLOCKS = {"run": block_run, "table": block_table, "per-byte": block_per_byte, "cheapest": block_cheapest,
          "crossings": block_crossings, "fits": block_fits, "steps": block_steps}


def regenerate(text, directory):
    """The document's text with every marked block filled from the results file it names."""
    named = RESULTS_LINE.search(text)
    if named is None:
        raise DocError("the document names no results file (<!-- results: FILE -->)")
    s, found = the_sweep(os.path.join(directory, named.group(1)))

    def fill(match):
        name = match.group(2)
        if name not in BLOCKS:
            raise DocError(f"no such block: {name} (known: {', '.join(BLOCKS)})")
        return match.group(1) + "".join(f"{line}\n" for line in BLOCKS[name](s, found)) + match.group(4)
    filled, n = BLOCK.subn(fill, text)
    if n == 0:
        raise DocError("the document has no marked block (<!-- figures NAME --> ... <!-- end NAME -->)")
    return filled


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="write nothing; exit 1 when the blocks differ")
    parser.add_argument("doc", nargs="?", default=DOC)
    options = parser.parse_args(argv)
    try:
        with open(options.doc, encoding="utf-8") as f:
            text = f.read()
        filled = regenerate(text, os.path.dirname(os.path.abspath(options.doc)))
    except (OSError, DocError) as e:
        print(f"sweep_doc: {e}", file=sys.stderr)
        return 2
    if options.check:
        if filled == text:
            return 0
        sys.stdout.writelines(difflib.unified_diff(text.splitlines(True), filled.splitlines(True),
                                                   options.doc, "from its results file"))
        return 1
    if filled != text:
        with open(options.doc, "w", encoding="utf-8") as f:
            f.write(filled)
    return 0


if __name__ == "__main__":
    sys.exit(main())
