#!/usr/bin/env python3
"""Does a file's speed follow where its pages lie? N copies of one program, each round running every
copy once in a shuffled order, pinned to one processor, at full resolution with the tool's warm-up. Per
copy and cell, the median over the rounds of log(value / the round's median over the copies): a copy's
effect. Printed per cell: the correlation over the copies of the effects of the odd and the even rounds
(near 1: a copy keeps its speed), the effects' spread, and, from the second phase on, their correlation
with the previous phase's, after every copy was made again (near 0: a new copy has a speed of its own).

usage: file_pages.py PROGRAM [-n COPIES] [-r ROUNDS] [--phases P] [--cpu CPU] [--dir DIR]
e.g.   file_pages.py build/gcc/bin/test3 -n 16 -r 200 --phases 4
"""
import argparse
import math
import os
import random
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from strbench.data import parse  # noqa: E402
from strbench.measure import copies, runner  # noqa: E402


def correlation(a, b):
    ma, mb = statistics.fmean(a), statistics.fmean(b)
    sa = math.sqrt(sum((x - ma) ** 2 for x in a))
    sb = math.sqrt(sum((y - mb) ** 2 for y in b))
    return sum((x - ma) * (y - mb) for x, y in zip(a, b)) / (sa * sb) if sa and sb else 0.0


def effects(paths, rounds, cpu):
    """{cell: [[log ratio of each copy] per round]}, the cells every copy printed in the round."""
    found = {}
    for _ in range(rounds):
        order = list(range(len(paths)))
        random.shuffle(order)
        values = {}
        for k in order:
            outcome = runner.execute([paths[k], "-c300"], cpu, 30, env=runner.environment())
            for row in parse.parse_report(outcome.stdout).rows:
                for column, value in enumerate(row.cells):
                    if value:
                        values.setdefault((row.label, column), {})[k] = value
        for cell, by in values.items():
            if len(by) == len(paths):
                middle = statistics.median(by.values())
                found.setdefault(cell, []).append([math.log(by[k] / middle) for k in range(len(paths))])
    return found


def per_copy(rows):
    return [statistics.median(row[k] for row in rows) for k in range(len(rows[0]))]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program")
    ap.add_argument("-n", type=int, default=16, help="copies")
    ap.add_argument("-r", type=int, default=200, help="rounds a phase")
    ap.add_argument("--phases", type=int, default=2)
    ap.add_argument("--cpu", type=int, help="the processor (default: the one this script is on as it begins)")
    ap.add_argument("--dir", help="where the copies lie (default: a temporary directory)")
    args = ap.parse_args()
    cpu = args.cpu if args.cpu is not None else runner.this_processor()
    with tempfile.TemporaryDirectory(dir=args.dir) as folder:
        previous = None
        for phase in range(args.phases):
            paths = [copies.copy_into(args.program, os.path.join(folder, f"{k:02d}")) for k in range(args.n)]
            found = effects(paths, args.r, cpu)
            print(f"phase {phase + 1}: cell, odd against even rounds, spread of the copies' effects, "
                  "against the previous phase")
            now = {}
            for (label, column), rows in found.items():
                now[label, column] = whole = per_copy(rows)
                halves = correlation(per_copy(rows[0::2]), per_copy(rows[1::2]))
                before = (f"{correlation(whole, previous[label, column]):+.2f}"
                          if previous and (label, column) in previous else "-")
                print(f"  {label:22s} {column}  {halves:+.2f}  {100 * statistics.pstdev(whole):.2f} %  {before}")
            previous = now


if __name__ == "__main__":
    main()
