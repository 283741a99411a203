"""The fixed cost of a call and the panel timings, under each Python interpreter given.

    python bench/bench_interpreters.py                                  # this interpreter
    python bench/bench_interpreters.py --interpreters python3 .venv-pypy/bin/python

Each interpreter must have morvane_algo installed. Under each, in one process:

* one call of every registered one-input function (and ``ma`` in list mode) on 16-element
  float64 arrays against ``np.add(x, y, out=r)`` on 16-element arrays: the binding's fixed cost
  (argument binding, array checks, context snapshot) in units of the cheapest NumPy call;
* ``ma`` and ``product`` on the 1000 x 2000 float64 panel, n = 20, flags 0 and SKIP_NAN.

With several interpreters the last table sets each one's panel timings against the first's.
Needs only NumPy, so it runs where the peers do not install.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SMALL = 16
SMALL_CALLS = 20000


def measure(repeats: int) -> dict:
    import morvane_algo as algo

    rng = np.random.default_rng(harness.SEED)
    x, y, r = rng.uniform(1, 2, SMALL), rng.uniform(1, 2, SMALL), np.empty(SMALL)
    small = {"np.add": harness.best_of(lambda: np.add(x, y, out=r), repeats, SMALL_CALLS)}
    algo.set_ctx(start=0, end=0, groups=0, flags=0)
    for name in ("ma", "product"):
        fn = getattr(algo, name)
        small[name] = harness.best_of(lambda: fn(r, x, 5), repeats, SMALL_CALLS)
    small["ma (list of 1)"] = harness.best_of(lambda: algo.ma([r], [x], 5), repeats, SMALL_CALLS)

    data = harness.Panel(np.float64, with_nan=True)
    out = data.out()
    panel = {}
    for flags, label in ((0, "n=20"), (algo.SKIP_NAN, "n=20 SKIP_NAN")):
        algo.set_ctx(start=0, end=0, groups=data.securities, flags=flags)
        for name in ("ma", "product"):
            fn = getattr(algo, name)
            panel["%s %s" % (name, label)] = harness.best_of(lambda: fn(out, data.x, 20), repeats)
    panel["floor (np.copyto)"] = harness.best_of(data.floor(out, data.x), repeats)
    algo.set_ctx(start=0, end=0, groups=0, flags=0)
    return {"interpreter": "%s %s" % (platform.python_implementation(), platform.python_version()),
            "numpy": np.__version__, "small": small, "panel": panel}


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--interpreters", nargs="*", help="Python executables to compare (default: this one)")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    repeats = 3 if args.quick else 7
    if args.json:
        json.dump(measure(repeats), sys.stdout)
        return 0
    runs = []
    for exe in args.interpreters or [sys.executable]:
        cmd = [exe, os.path.abspath(__file__), "--json"] + (["--quick"] if args.quick else [])
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, text=True, env=dict(os.environ, MORVANE_ALGO_NUM_THREADS="1"))
        if proc.returncode != 0:
            print("%s failed (exit %d)" % (exe, proc.returncode))
            return 1
        runs.append(json.loads(proc.stdout))
    for run in runs:
        print("\n%s, NumPy %s, one thread" % (run["interpreter"], run["numpy"]))
        base = run["small"]["np.add"]
        for name, t in run["small"].items():
            print("  call on %d float64: %-16s %7.0f ns  %5.2f x np.add" % (SMALL, name, t * 1e9, t / base))
        for name, t in run["panel"].items():
            print("  panel 1000x2000:   %-22s %7.2f ms" % (name, t * 1e3))
    if len(runs) > 1:
        first = runs[0]
        print("\npanel timings against %s:" % first["interpreter"])
        for run in runs[1:]:
            for name, t in run["panel"].items():
                print("  %-12s %-22s %5.2f" % (run["interpreter"].split()[0], name, t / first["panel"][name]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
