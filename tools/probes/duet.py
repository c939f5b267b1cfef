#!/usr/bin/env python3
"""Does running the two sides of a pair at the same time lower the scatter of their ratio?

Runs one built program against itself (A and B are the same binary, so every ratio should be 1) in
two designs with the same runs, and prints for each the median over cells of the scaled median
absolute deviation of the per-round log ratio A/B (and its 90th percentile):

  alternating  A then B, each pinned to the same processor, K times a round; each side's median
  duet         A and B started together on two processors (swapped every round), K times a round

usage: duet.py PROGRAM [-n LINES] [-k K] [-r ROUNDS] [--cpus X,Y]
e.g.   duet.py build/gcc/bin/test1 -n 500 -k 8 -r 60
"""
import argparse
import math
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from strbench.data import parse as report  # noqa: E402


def parse(out):
    """{(label, column): microseconds} of a program's report; cells without a value left out."""
    return {(row.label, column): value for row in report.parse_report(out).rows
            for column, value in enumerate(row.cells) if value is not None}


def start(program, n, cpu):
    return subprocess.Popen(["taskset", "-c", str(cpu), program, f"-c{n}"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)


def finish(process):
    out, _ = process.communicate()
    return parse(out)


def median_of(runs):
    return {k: statistics.median(r[k] for r in runs) for k in runs[0]}


def scatter(pairs):
    out = []
    for k in pairs[0][0]:
        logs = [math.log(a[k] / b[k]) for a, b in pairs if a.get(k, 0) > 0 and b.get(k, 0) > 0]
        if len(logs) < 5:
            continue
        m = statistics.median(logs)
        out.append(1.4826 * statistics.median(abs(x - m) for x in logs))
    out.sort()
    return statistics.median(out), out[int(0.9 * (len(out) - 1))]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program")
    ap.add_argument("-n", type=int, default=500, help="lines per run")
    ap.add_argument("-k", type=int, default=8, help="runs per side and round")
    ap.add_argument("-r", type=int, default=60, help="rounds")
    ap.add_argument("--cpus", default=None, help="the two processors, e.g. 2,3 (default: the last two allowed)")
    a = ap.parse_args()
    allowed = sorted(os.sched_getaffinity(0))
    x, y = map(int, a.cpus.split(",")) if a.cpus else allowed[-2:]
    alternating, duet = [], []
    for r in range(a.r):
        xs, ys = [], []
        for _ in range(a.k):
            xs.append(finish(start(a.program, a.n, x)))
            ys.append(finish(start(a.program, a.n, x)))
        alternating.append((median_of(xs), median_of(ys)) if r % 2 == 0 else (median_of(ys), median_of(xs)))
        cpu_a, cpu_b = (x, y) if r % 2 == 0 else (y, x)
        xs, ys = [], []
        for _ in range(a.k):
            pa, pb = start(a.program, a.n, cpu_a), start(a.program, a.n, cpu_b)
            xs.append(finish(pa))
            ys.append(finish(pb))
        duet.append((median_of(xs), median_of(ys)))
    print("load average", " ".join(open("/proc/loadavg").read().split()[:3]), "| cores", os.cpu_count(),
          f"| processors {x},{y} | -n {a.n} -k {a.k} -r {a.r}")
    for name, pairs in (("alternating", alternating), ("duet", duet)):
        m, p90 = scatter(pairs)
        print(f"{name:12s} scatter of the per-round ratio: median {100 * m:5.2f} %, 90th percentile {100 * p90:5.2f} %")


if __name__ == "__main__":
    main()
