"""Benchmark of ``morvane_algo.ma`` against its peers and the memory floor.

Run from the repository root, with morvane_algo installed:

    python bench/bench_ma.py            # full run (well under a minute)
    python bench/bench_ma.py --quick    # fewer repeats, for a smoke run

What is measured, on a panel of 1000 securities x 2000 bars of float64
(~1% NaN at random positions, fixed seed), laid out security by security:

* ``ma(r, x, n)`` with ``set_ctx(groups=1000)`` for n = 20 and n = 250, and
  with ``flags=SKIP_NAN`` for n = 20 (for information: no peer computes the
  same window);
* ``bottleneck.move_mean(panel2d, n, min_count=1, axis=1)`` -- bottleneck
  allocates its output on every call, morvane writes into a preallocated ``r``;
* ``DataFrame(panel2d.T).rolling(n, min_periods=1).mean()`` -- the DataFrame is
  built once, outside the timing; pandas allocates its output;
* ``np.copyto(out, x)`` over the same bytes: one read of the input and one write
  of the output, the floor of any rolling kernel;
* one ``ma`` call on 16-element arrays against ``np.add(x, y, out=r)`` on
  16-element arrays: the fixed cost of a call.

Every figure is the best (minimum) of several repeats. The worker pool reads
``MORVANE_ALGO_NUM_THREADS`` once, when it is first used, so each thread
configuration runs in its own child process of this script (``--child``); the
parent collects their results and prints the tables. Peers and the floor are
measured in each child, next to morvane, so every ratio compares figures taken
in the same process.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import platform
import subprocess
import sys
import time

import numpy as np

SEED = 20240611
SECURITIES = 1000
BARS = 2000
NAN_FRACTION = 0.01
WINDOWS = (20, 250)
SMALL_LEN = 16


def cpu_count() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not Linux
        return os.cpu_count() or 1


def make_panel() -> np.ndarray:
    """Random-walk prices, securities in rows, ~1% NaN at random positions."""
    rng = np.random.default_rng(SEED)
    steps = rng.standard_normal((SECURITIES, BARS)) * 0.02
    panel = 100.0 * np.exp(np.cumsum(steps, axis=1))
    panel[rng.random(panel.shape) < NAN_FRACTION] = np.nan
    return panel


def best_of(fn, repeats: int, number: int = 1) -> float:
    """Minimum over ``repeats`` of the mean time of ``number`` calls, in seconds."""
    fn()  # warm-up: first touch of the output pages, pool start-up
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        best = float("inf")
        for _ in range(repeats):
            t0 = time.perf_counter()
            for _ in range(number):
                fn()
            best = min(best, (time.perf_counter() - t0) / number)
        return best
    finally:
        if gc_was_enabled:
            gc.enable()


# --------------------------------------------------------------------------
# child: one thread configuration, prints its figures as JSON on stdout
# --------------------------------------------------------------------------

def run_child(repeats: int, small_number: int) -> dict:
    import bottleneck as bn
    import pandas as pd
    from morvane_algo import SKIP_NAN, ma, set_ctx

    panel2d = make_panel()
    x = panel2d.ravel()  # C order: one contiguous block of BARS per security
    r = np.empty_like(x)
    floor_out = np.empty_like(x)
    df = pd.DataFrame(panel2d.T)  # columns = securities, built once

    floor = best_of(lambda: np.copyto(floor_out, x), repeats)

    rows = []
    cases = [(n, 0, "ma n=%d" % n) for n in WINDOWS]
    cases.append((20, SKIP_NAN, "ma n=20 SKIP_NAN"))
    for n, flags, label in cases:
        set_ctx(0, 0, SECURITIES, flags)
        t_ma = best_of(lambda: ma(r, x, n), repeats)
        row = {"case": label, "morvane": t_ma, "floor": floor,
               "bottleneck": None, "pandas": None}
        if flags == 0:
            # Sanity check: where morvane's window holds no NaN it is the
            # plain mean of the window, which is what the peers compute there.
            ref = bn.move_mean(panel2d, n, min_count=1, axis=1).ravel()
            ok = ~np.isnan(r)
            np.testing.assert_allclose(r[ok], ref[ok], rtol=1e-9, atol=0)
            row["valid"] = int(ok.sum())
            row["bottleneck"] = best_of(
                lambda: bn.move_mean(panel2d, n, min_count=1, axis=1), repeats)
            row["pandas"] = best_of(
                lambda: df.rolling(n, min_periods=1).mean(), repeats)
        else:
            row["valid"] = int((~np.isnan(r)).sum())
        rows.append(row)

    # Fixed cost of one call: one block of 16 values against a 16-element ufunc.
    set_ctx(0, 0, 0, 0)
    rng = np.random.default_rng(SEED + 1)
    xs = rng.standard_normal(SMALL_LEN)
    ys = rng.standard_normal(SMALL_LEN)
    rs = np.empty(SMALL_LEN)
    t_small_ma = best_of(lambda: ma(rs, xs, 5), repeats, small_number)
    t_small_add = best_of(lambda: np.add(xs, ys, out=rs), repeats, small_number)

    set_ctx(0, 0, 0, 0)
    return {
        "threads_env": os.environ.get("MORVANE_ALGO_NUM_THREADS"),
        "rows": rows,
        "small": {"ma": t_small_ma, "add": t_small_add},
        "versions": {"numpy": np.__version__, "bottleneck": bn.__version__,
                     "pandas": pd.__version__},
    }


# --------------------------------------------------------------------------
# parent: runs one child per thread configuration and prints the tables
# --------------------------------------------------------------------------

def fmt_ms(seconds) -> str:
    return "-" if seconds is None else "%.2f" % (seconds * 1e3)


def fmt_ratio(a, b) -> str:
    return "-" if a is None or b is None else "%.2f" % (a / b)


def print_result(res: dict) -> None:
    print("\nMORVANE_ALGO_NUM_THREADS=%s" % res["threads_env"])
    head = ("case", "morvane", "bottleneck", "pandas", "floor",
            "m/bn", "m/pd", "m/floor")
    fmt = "%-18s %9s %11s %9s %8s %7s %7s %8s"
    print(fmt % head)
    for row in res["rows"]:
        m = row["morvane"]
        print(fmt % (row["case"], fmt_ms(m), fmt_ms(row["bottleneck"]),
                     fmt_ms(row["pandas"]), fmt_ms(row["floor"]),
                     fmt_ratio(m, row["bottleneck"]),
                     fmt_ratio(m, row["pandas"]), fmt_ratio(m, row["floor"])))
    s = res["small"]
    print("call on %d float64: ma %.0f ns, np.add %.0f ns, ma/np.add %.2f"
          % (SMALL_LEN, s["ma"] * 1e9, s["add"] * 1e9, s["ma"] / s["add"]))


def run_parent(args: argparse.Namespace) -> int:
    ncpu = cpu_count()
    configs = [1] if ncpu == 1 else [1, ncpu]
    repeats = 3 if args.quick else 7
    small_number = 2000 if args.quick else 20000

    print("ma benchmark: %d securities x %d bars float64, %.0f%% NaN, "
          "best of %d; times in ms" % (SECURITIES, BARS, NAN_FRACTION * 100,
                                       repeats))
    print("python %s, %s, %d CPUs available"
          % (platform.python_version(), platform.machine(), ncpu))
    print("peers allocate their output on every call; morvane writes into a "
          "preallocated r;\nfloor = np.copyto(out, x) over the same bytes")

    status = 0
    versions = None
    for threads in configs:
        env = dict(os.environ, MORVANE_ALGO_NUM_THREADS=str(threads))
        cmd = [sys.executable, os.path.abspath(__file__), "--child",
               "--repeats", str(repeats), "--small-number", str(small_number)]
        proc = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, text=True)
        if proc.returncode != 0:
            print("\nMORVANE_ALGO_NUM_THREADS=%d: child failed (exit %d)"
                  % (threads, proc.returncode))
            status = 1
            continue
        res = json.loads(proc.stdout)
        versions = res["versions"]
        print_result(res)
    if versions:
        print("\n" + ", ".join("%s %s" % kv for kv in versions.items()))
    return status


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true",
                    help="fewer repeats and loops (smoke run)")
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--repeats", type=int, default=7, help=argparse.SUPPRESS)
    ap.add_argument("--small-number", type=int, default=20000,
                    help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        json.dump(run_child(args.repeats, args.small_number), sys.stdout)
        return 0
    return run_parent(args)


if __name__ == "__main__":
    sys.exit(main())
