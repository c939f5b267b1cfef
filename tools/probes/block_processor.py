#!/usr/bin/env python3
"""Does a block of runs on one processor scatter less than runs left to the scheduler? Two copies of one
program, A and B, run in turn (the order swapped every pair), RUNS of each a block; a block's ratio is the
median of B's runs over the median of A's, per cell. Blocks are made both ways in turn: left to the
scheduler, and pinned to the processor this script is on as the block begins (as the tool does without
--cpu). Printed per cell and way: the median of the blocks' log ratios and their scaled median absolute
deviation, and their plain standard deviation.

usage: block_processor.py PROGRAM [-b BLOCKS] [-n RUNS] [-c COUNT]
e.g.   block_processor.py build/gcc/bin/test3 -b 30 -n 19
"""
import argparse
import math
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from strbench.data import parse  # noqa: E402
from strbench.measure import copies, runner  # noqa: E402


def values(path, cpu, count):
    outcome = runner.execute([path, f"-c{count}"], cpu, 30, env=runner.environment())
    return {(row.label, column): value for row in parse.parse_report(outcome.stdout).rows
            for column, value in enumerate(row.cells) if value}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program")
    ap.add_argument("-b", type=int, default=30, help="blocks each way")
    ap.add_argument("-n", type=int, default=19, help="runs of each side a block")
    ap.add_argument("-c", type=int, default=300, help="lines per run")
    args = ap.parse_args()
    ways = {"scheduler": [], "one processor": []}
    with tempfile.TemporaryDirectory() as folder:
        a, b = (copies.copy_into(args.program, os.path.join(folder, side)) for side in "ab")
        for block in range(args.b):
            for way in (list(ways) if block % 2 == 0 else list(ways)[::-1]):
                cpu = runner.this_processor() if way == "one processor" else None
                runs = {a: [], b: []}
                for i in range(args.n):
                    for path in ((a, b) if i % 2 == 0 else (b, a)):
                        runs[path].append(values(path, cpu, args.c))
                cells = set.intersection(*(set(v) for v in runs[a] + runs[b]))
                ways[way].append({c: math.log(statistics.median(v[c] for v in runs[b]) /
                                              statistics.median(v[c] for v in runs[a])) for c in cells})
    for way, blocks in ways.items():
        for cell in sorted(set.intersection(*(set(x) for x in blocks))):
            logs = [x[cell] for x in blocks]
            middle = statistics.median(logs)
            mad = 1.4826 * statistics.median(abs(x - middle) for x in logs)
            print(f"{way:14s} {cell[0][:22]:22s} {cell[1]}  median {100 * middle:+.2f} %  scatter {100 * mad:.2f} %  "
                  f"standard deviation {100 * statistics.pstdev(logs):.2f} %")


if __name__ == "__main__":
    main()
