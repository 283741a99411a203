"""Builds of the extension against each other: compilers, instruction sets, before and after.

    python bench/bench_builds.py --build gcc=python --build clang=/tmp/clang-build/python
    python bench/bench_builds.py --build avx512=python:avx512 --build avx2=python:avx2

A build is NAME=DIR[:ISA]: DIR holds the ``morvane_algo`` package with its extension and ISA, if
given, is the instruction set the kernels are told to use (``MORVANE_ALGO_ISA``). Every build is
loaded into one child process, one thread, each from a private copy of its package (so that two
builds of one extension file keep an instruction set each), and every row is timed build after
build in turns, a few calls at a time, round after round: a burst of load on the machine falls
on all builds alike, where whole runs one after the other could each catch a different one. A
row's time is its minimum over the rounds. The table gives each build's time over the first
build's, per row, and the geometric mean.
"""

from __future__ import annotations

import argparse
import importlib.util
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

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


def load(name: str, directory: str, isa: str):
    """The package in `directory` imported as module `name`, its kernels fixed on `isa`."""
    if isa:
        os.environ["MORVANE_ALGO_ISA"] = isa
    else:
        os.environ.pop("MORVANE_ALGO_ISA", None)
    package = os.path.join(directory, "morvane_algo")
    spec = importlib.util.spec_from_file_location(name, os.path.join(package, "__init__.py"),
                                                  submodule_search_locations=[package])
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    module.ma(np.zeros(4), np.ones(4), 2)  # the first call chooses the instruction set, while the variable says it
    return module


def measure(builds: list, rounds: int, repeats: int) -> dict:
    """{build name: {row: seconds}}, the builds timed in turns within every row."""
    modules = [load("build_%d" % i, directory, isa) for i, (_, directory, isa) in enumerate(builds)]
    times = {name: {} for name, _, _ in builds}
    # clean data with flags 0, data with NaN under the skip-NaN flag and, for a few rows, under 0
    variants = [(False, 0, "", ROWS), (True, modules[0].SKIP_NAN, "", ROWS),
                (True, 0, " fixed", FIXED_WINDOW_NAN_ROWS)]
    for dtype in (np.float64, np.float32):
        for with_nan, flags, label, rows in variants:
            data = harness.Panel(dtype, with_nan)
            out, y = data.out(), data.another()  # one output for all: the data in cache as for one build
            for module in modules:
                module.set_ctx(start=0, end=0, groups=data.securities, flags=flags)
            for name, n in rows:
                args = {"cov": (data.x, y, n), "corr2": (data.x, y, n), "moment": (data.x, n, 3),
                        "quantile": (data.x, n, 0.5)}.get(name, (data.x, n))
                key = "%s n=%d %s %s%s" % (name, n, np.dtype(dtype).name, data.kind, label)
                calls = [(lambda f=getattr(m, name): f(out, *args)) for m in modules]
                for _ in range(rounds):
                    for (build, _, _), call in zip(builds, calls):
                        t = harness.best_of(call, repeats)
                        times[build][key] = min(t, times[build].get(key, math.inf))
    for module in modules:
        module.set_ctx(start=0, end=0, groups=0, flags=0)
    return times


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", action="append", default=[], metavar="NAME=DIR[:ISA]")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--child", metavar="JSON", help=argparse.SUPPRESS)
    args = ap.parse_args()
    repeats = 2 if args.quick else 3
    if args.child:
        builds = json.loads(args.child)
        json.dump(measure(builds, args.rounds, repeats), sys.stdout)
        return 0
    if not args.build:
        ap.error("name at least one --build")
    with tempfile.TemporaryDirectory() as copies:
        builds = []
        for i, spec in enumerate(args.build):
            name, _, where = spec.partition("=")
            directory, _, isa = where.partition(":")
            copy = os.path.join(copies, str(i))
            shutil.copytree(os.path.join(os.path.abspath(directory), "morvane_algo"),
                            os.path.join(copy, "morvane_algo"), symlinks=False)
            builds.append((name, copy, isa))
        env = dict(os.environ, MORVANE_ALGO_NUM_THREADS="1")
        cmd = [sys.executable, os.path.abspath(__file__), "--rounds", str(args.rounds),
               "--child", json.dumps(builds)] + (["--quick"] if args.quick else [])
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, text=True, env=env)
        if proc.returncode != 0:
            print("the child process failed (exit %d)" % proc.returncode)
            return 1
        best = json.loads(proc.stdout)
    first = builds[0][0]
    print("one thread, time over %s's (minimum of %d rounds, builds in turns)" % (first, args.rounds))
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
