"""Builds of the extension against each other: compilers, instruction sets, before and after.

    python bench/bench_builds.py --build gcc=python --build clang=/tmp/clang-build/python
    python bench/bench_builds.py --build avx512=python:avx512 --build avx2=python:avx2

A build is NAME=DIR[:ISA]: DIR holds the ``morvane_algo`` package with its extension (put first on
the module path of the build's child processes) and ISA, if given, is the instruction set the
kernels are told to use (``MORVANE_ALGO_ISA``). Every build runs the same rows, one thread, each
in child processes of its own, the builds taking turns round after round so that the machine's
drift falls on all of them alike; a row's time is its minimum over every round. The table gives
each build's time over the first build's, per row, and the geometric mean.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# function, window; two-input functions take a second series of the panel's shape
ROWS = [("ma", 20), ("sum", 20), ("product", 20), ("lwma", 20), ("ema", 20), ("var", 20), ("stddev", 20),
        ("cov", 20), ("corr2", 20), ("slope", 20), ("zscore", 20), ("skewness", 20), ("kurtosis", 20),
        ("sharpe", 20), ("moment", 20), ("hhv", 20), ("quantile", 20), ("rank", 20), ("count_nans", 20),
        ("ma", 250), ("var", 250)]
# The fixed window on data with NaN, where most long windows hold one and write nothing.
FIXED_WINDOW_NAN_ROWS = [("stddev", 250), ("cov", 250), ("corr2", 250), ("zscore", 250), ("skewness", 250)]


def measure(repeats: int) -> dict:
    import morvane_algo as algo

    times = {}
    # clean data with flags 0, data with NaN under the skip-NaN flag and, for a few rows, under 0
    variants = [(False, 0, "", ROWS), (True, algo.SKIP_NAN, "", ROWS), (True, 0, " fixed", FIXED_WINDOW_NAN_ROWS)]
    for dtype in (np.float64, np.float32):
        for with_nan, flags, label, rows in variants:
            data = harness.Panel(dtype, with_nan)
            out, y = data.out(), data.another()
            algo.set_ctx(start=0, end=0, groups=data.securities, flags=flags)
            for name, n in rows:
                fn = getattr(algo, name)
                args = {"cov": (data.x, y, n), "corr2": (data.x, y, n), "moment": (data.x, n, 3),
                        "quantile": (data.x, n, 0.5)}.get(name, (data.x, n))
                key = "%s n=%d %s %s%s" % (name, n, np.dtype(dtype).name, data.kind, label)
                times[key] = harness.best_of(lambda: fn(out, *args), repeats)
    algo.set_ctx(start=0, end=0, groups=0, flags=0)
    return times


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", action="append", required=True, metavar="NAME=DIR[:ISA]")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    repeats = 3 if args.quick else 5
    if args.json:
        json.dump(measure(repeats), sys.stdout)
        return 0
    builds = []
    for spec in args.build:
        name, _, where = spec.partition("=")
        directory, _, isa = where.partition(":")
        builds.append((name, os.path.abspath(directory), isa))
    best = {name: {} for name, _, _ in builds}
    for _ in range(args.rounds):
        for name, directory, isa in builds:
            env = dict(os.environ, MORVANE_ALGO_NUM_THREADS="1", PYTHONPATH=directory)
            if isa:
                env["MORVANE_ALGO_ISA"] = isa
            cmd = [sys.executable, os.path.abspath(__file__), "--build", spec, "--json"] + (["--quick"] if args.quick else [])
            proc = subprocess.run(cmd, stdout=subprocess.PIPE, text=True, env=env)
            if proc.returncode != 0:
                print("%s failed (exit %d)" % (name, proc.returncode))
                return 1
            for key, t in json.loads(proc.stdout).items():
                best[name][key] = min(t, best[name].get(key, math.inf))
    first = builds[0][0]
    print("one thread, time over %s's (minimum of %d rounds)" % (first, args.rounds))
    print("%-34s %9s" % ("row", first + " ms") + "".join(" %9s" % name for name, _, _ in builds[1:]))
    logs = {name: [] for name, _, _ in builds[1:]}
    for key, base in best[first].items():
        line = "%-34s %9.2f" % (key, base * 1e3)
        for name, _, _ in builds[1:]:
            ratio = best[name][key] / base
            logs[name].append(math.log(ratio))
            line += " %9.2f" % ratio
        print(line)
    print("%-34s %9s" % ("geometric mean", "") +
          "".join(" %9.2f" % math.exp(sum(v) / len(v)) for v in logs.values()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
