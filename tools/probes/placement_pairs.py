#!/usr/bin/env python3
"""A change's own effect under each code placement: the placement variants of two build trees with the
same recipes (the same STRBENCH_PLACEMENTS, so variant k has the same shift and link order in both), each
variant k of A timed against variant k of B as pair_timing.py times two programs, one after the other,
their order swapped every round. Prints each cell's median ratio A/B per variant and the median across
the variants: what the change does with the placement held fixed, which the tool's rounds over
independent placements should agree with.

usage: placement_pairs.py A_TREE B_TREE [--program test1] [--variants 8] [-c COUNT] [-r ROUNDS]
e.g.   placement_pairs.py build/gcc ../before/build/gcc --variants 8 -r 60
"""
import argparse
import json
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


def variants(tree, program):
    with open(os.path.join(tree, "strbench-config.json"), encoding="utf-8") as f:
        config = json.load(f)
    return [(v["shift"], v["order"][program], os.path.join(v["dir"], program + config.get("executable_suffix", "")))
            for v in config.get("placements") or [] if not v.get("twin")]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("a")
    ap.add_argument("b")
    ap.add_argument("--program", default="test1")
    ap.add_argument("--variants", type=int, default=8, help="the first N variants of each tree")
    ap.add_argument("-c", type=int, default=300, help="lines per run")
    ap.add_argument("-r", type=int, default=60, help="rounds per variant")
    args = ap.parse_args()
    a, b = variants(args.a, args.program), variants(args.b, args.program)
    if [(s, o) for s, o, _ in a] != [(s, o) for s, o, _ in b]:
        sys.exit("the two trees' placement recipes differ")
    per_variant = {}  # {(label, set): [median ratio per variant]}
    for (shift, _, pa), (_, _, pb) in list(zip(a, b))[:args.variants]:
        ratios = {}
        for r in range(args.r):
            first, second = (pa, pb) if r % 2 == 0 else (pb, pa)
            x, y = run(first, args.c), run(second, args.c)
            ra, rb = (x, y) if r % 2 == 0 else (y, x)
            for p, q in zip(ra.rows, rb.rows):
                for i, (u, v) in enumerate(zip(p.cells, q.cells)):
                    if u and v:
                        ratios.setdefault((p.label, i), []).append(u / v)
        for key, values in ratios.items():
            per_variant.setdefault(key, []).append(statistics.median(values))
        print(f"variant shift {shift}: done", file=sys.stderr)
    for (label, i), values in per_variant.items():
        print(f"{label:24s} set {i}: median over {len(values)} variants {statistics.median(values):.4f}  "
              + " ".join(f"{v:.3f}" for v in values))


if __name__ == "__main__":
    main()
