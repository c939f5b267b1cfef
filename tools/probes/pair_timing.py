#!/usr/bin/env python3
"""An independent timing of two builds of one program: A and B run one after the other, their order
swapped every round, at full resolution with the tool's warm-up, and each cell's median ratio A/B
over the rounds printed. It checks the tool's verdicts on the same two binaries without its design.

usage: pair_timing.py A B [-c COUNT] [-r ROUNDS]
e.g.   pair_timing.py build/gcc/bin/test1 other-tree/build/gcc/bin/test1 -c 300 -r 150
"""
import argparse
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from strbench.data import parse  # noqa: E402
from strbench.measure import runner  # noqa: E402


def run(program, count):
    return parse.parse_report(subprocess.run([program, f"-c{count}"], capture_output=True, check=True,
                                             env=runner.environment()).stdout)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("a")
    ap.add_argument("b")
    ap.add_argument("-c", type=int, default=300, help="lines per run")
    ap.add_argument("-r", type=int, default=150, help="rounds")
    args = ap.parse_args()
    ratios = {}
    for r in range(args.r):
        if r % 2 == 0:
            a = run(args.a, args.c)
            b = run(args.b, args.c)
        else:
            b = run(args.b, args.c)
            a = run(args.a, args.c)
        for x, y in zip(a.rows, b.rows):
            for column, (u, v) in enumerate(zip(x.cells, y.cells)):
                if u and v:
                    ratios.setdefault((x.label, column), []).append(u / v)
    for (label, column), values in ratios.items():
        print(f"{label:22s} {column}  {statistics.median(values):.4f}")


if __name__ == "__main__":
    main()
