#!/usr/bin/env python3
"""Does the way a program is started move its time? One file run two ways, A and B in turn, the order
swapped every round, at full resolution with the tool's warm-up; each cell's median ratio B/A printed.

  path  B runs the file through a path some separators longer (the same file: a run of separators is one)
  env   B carries a variable of SIZE bytes more in its environment, which moves the initial stack

--fixed starts both under `setarch -R`, without address-space randomisation, so that the stack's start is
the same on every run and only the difference between A and B moves it.

usage: start_offset.py PROGRAM path|env [-r ROUNDS] [-c COUNT] [--size SIZE] [--fixed]
e.g.   start_offset.py build/gcc/bin/test3 env -r 200 --size 2056 --fixed
"""
import argparse
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from strbench.data import parse  # noqa: E402
from strbench.measure import runner  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program")
    ap.add_argument("mode", choices=("path", "env"))
    ap.add_argument("-r", type=int, default=200, help="rounds")
    ap.add_argument("-c", type=int, default=300, help="lines per run")
    ap.add_argument("--size", type=int, default=2056, help="env: the variable's bytes")
    ap.add_argument("--fixed", action="store_true", help="without address-space randomisation")
    args = ap.parse_args()
    base = runner.environment()
    head, tail = os.path.split(os.path.abspath(args.program))
    a = (os.path.join(head, tail), base)
    b = (head + os.sep * 6 + tail, base) if args.mode == "path" else (a[0], {**base, "PROBE_PAD": "x" * args.size})
    prefix = ["setarch", "-R"] if args.fixed else []
    ratios = {}
    for r in range(args.r):
        out = {}
        for name, (path, env) in ((("a", a), ("b", b)) if r % 2 == 0 else (("b", b), ("a", a))):
            run = subprocess.run(prefix + [path, f"-c{args.c}"], capture_output=True, check=True, env=env)
            out[name] = parse.parse_report(run.stdout)
        for x, y in zip(out["a"].rows, out["b"].rows):
            for column, (u, v) in enumerate(zip(x.cells, y.cells)):
                if u and v:
                    ratios.setdefault((x.label, column), []).append(v / u)
    for (label, column), values in ratios.items():
        print(f"{label:22s} {column}  {statistics.median(values):.4f}")


if __name__ == "__main__":
    main()
