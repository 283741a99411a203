"""What every benchmark script shares: the panel, the timing, one child process per thread
count, the ratio tables and the JSON results that ``bench/chart.py`` draws.

A benchmark script describes its cases and hands them to :func:`main`::

    import harness

    def cases(data):                      # one call per element type and data kind
        x, r = data.x, data.out()
        for n in (20, 250):
            yield harness.Case(
                function="sum", label="n=%d" % n,
                run=lambda: algo.sum(r, x, n),
                peers={"bottleneck": lambda: bn.move_sum(data.x2d, n, min_count=1, axis=1)},
                floor=data.floor(r, x),
            )

    if __name__ == "__main__":
        sys.exit(harness.main("sum", cases))

``data`` is a :class:`Panel`: the same random-walk prices (securities in rows, one contiguous
block of bars per security, ``set_ctx(groups=SECURITIES)`` already done) in float64 and
float32, clean and with ~1% NaN. A case's ``flags`` are set before it runs and the context is
put back afterwards. ``check`` (optional) runs once after the timings and may raise to say the
figures compare different results.

Each thread count runs in a child process of the script with ``MORVANE_ALGO_NUM_THREADS`` set,
because the pool reads it once; peers and the floor are timed in the same child, so every ratio
compares figures taken in one process. Every time is the minimum over the repeats.

The parent prints, per thread count, a table of milliseconds and the ratios morvane / best peer
and morvane / floor, and writes the script's own result file, ``bench/results/<name>.json`` for
``bench/bench_<name>.py`` (a list of rows, one per case, element type, data kind and thread
count), for ``bench/chart.py``. The result files are committed: a run replaces its own script's
rows and no other.
"""

from __future__ import annotations

import argparse
import dataclasses
import gc
import json
import os
import platform
import subprocess
import sys
import time
from typing import Callable, Iterable, Optional

import numpy as np

import chart

SEED = 20240611
SECURITIES = 1000
BARS = 2000
NAN_FRACTION = 0.01
RESULTS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "results")


def optional(module_name: str):
    """A peer's module, or None where it is not installed: its rows then go without that peer."""
    import importlib

    try:
        return importlib.import_module(module_name)
    except ImportError:
        return None


def cpu_count() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not Linux
        return os.cpu_count() or 1


@dataclasses.dataclass
class Case:
    function: str                         # the morvane function measured, e.g. "sum"
    label: str                            # what distinguishes the case, e.g. "n=20"
    run: Callable[[], object]             # the morvane call, writing into a preallocated r
    peers: dict = dataclasses.field(default_factory=dict)  # name -> call computing the same
    floor: Optional[Callable[[], object]] = None  # the memory floor of the same bytes
    flags: int = 0                        # the context flags the morvane call runs under
    check: Optional[Callable[[], object]] = None


class Panel:
    """The benchmark panel in one element type, clean or with ~1% NaN."""

    def __init__(self, dtype, with_nan: bool, securities: int = SECURITIES, bars: int = BARS):
        rng = np.random.default_rng(SEED)
        steps = rng.standard_normal((securities, bars)) * 0.02
        prices = 100.0 * np.exp(np.cumsum(steps, axis=1))
        if with_nan:
            prices[rng.random(prices.shape) < NAN_FRACTION] = np.nan
        self.dtype = np.dtype(dtype)
        self.with_nan = with_nan
        self.securities, self.bars = securities, bars
        self.x2d = np.ascontiguousarray(prices, dtype=self.dtype)  # securities in rows
        self.x = self.x2d.ravel()
        self._rng = np.random.default_rng(SEED + 1)

    @property
    def kind(self) -> str:
        return "nan" if self.with_nan else "clean"

    def out(self, dtype=None) -> np.ndarray:
        """A fresh output array of the panel's length (touched once, so timings exclude page faults)."""
        r = np.empty(self.x.size, dtype=dtype or self.dtype)
        r.fill(0)
        return r

    def another(self) -> np.ndarray:
        """A second series of the same shape (returns of another random walk), for two-input functions."""
        extra = Panel(self.dtype, self.with_nan, self.securities, self.bars)
        rng = np.random.default_rng(SEED + 2)
        y2d = extra.x2d + rng.standard_normal(extra.x2d.shape).astype(self.dtype)
        return np.ascontiguousarray(y2d).ravel()

    def condition(self, probability: float = 0.5) -> np.ndarray:
        """A boolean series of the panel's length."""
        return np.random.default_rng(SEED + 3).random(self.x.size) < probability

    @staticmethod
    def floor(out: np.ndarray, *inputs: np.ndarray) -> Callable[[], object]:
        """One read of every input and one write of ``out``: the floor of a one-pass kernel."""
        if len(inputs) == 1:
            (x,) = inputs
            if x.dtype == out.dtype:
                return lambda: np.copyto(out, x)
            return lambda: np.copyto(out, x, casting="unsafe")

        def read_all_write_once():
            np.add(inputs[0], inputs[1], out=out, casting="unsafe")
            for extra in inputs[2:]:
                np.add(out, extra, out=out, casting="unsafe")

        return read_all_write_once


def best_of(fn: Callable[[], object], repeats: int, number: int = 1) -> float:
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


def run_child(name: str, make_cases, repeats: int, dtypes: Iterable[str], kinds: Iterable[str]) -> dict:
    import morvane_algo as algo

    rows = []
    for dtype in dtypes:
        for kind in kinds:
            data = Panel(dtype, kind == "nan")
            for case in make_cases(data):
                algo.set_ctx(start=0, end=0, groups=data.securities, flags=case.flags)
                try:
                    morvane = best_of(case.run, repeats)
                    if case.check is not None:
                        case.check()
                finally:
                    algo.set_ctx(start=0, end=0, groups=data.securities, flags=0)
                peers = {peer: best_of(call, repeats) for peer, call in case.peers.items()}
                floor = best_of(case.floor, repeats) if case.floor is not None else None
                rows.append({
                    "bench": name, "function": case.function, "case": case.label, "dtype": dtype,
                    "data": kind, "flags": case.flags, "morvane": morvane, "peers": peers, "floor": floor,
                })
    algo.set_ctx(start=0, end=0, groups=0, flags=0)
    return {"threads_env": os.environ.get("MORVANE_ALGO_NUM_THREADS"), "rows": rows}


def _ms(seconds) -> str:
    return "-" if seconds is None else "%.2f" % (seconds * 1e3)


def _ratio(a, b) -> str:
    return "-" if a is None or b is None else "%.2f" % (a / b)


def summarise(row: dict) -> dict:
    """The row with its best peer and its ratios filled in."""
    best_peer = min(row["peers"].items(), key=lambda kv: kv[1]) if row["peers"] else (None, None)
    row["best_peer"], best = best_peer
    row["ratio_peer"] = row["morvane"] / best if best else None
    row["ratio_floor"] = row["morvane"] / row["floor"] if row["floor"] else None
    return row


def print_rows(threads: int, rows: list) -> None:
    print("\nMORVANE_ALGO_NUM_THREADS=%d" % threads)
    fmt = "%-14s %-22s %-7s %-5s %9s %9s %-24s %8s %7s %8s"
    print(fmt % ("function", "case", "dtype", "data", "morvane", "best peer", "(which)", "floor",
                 "m/peer", "m/floor"))
    for row in rows:
        print(fmt % (row["function"], row["case"], row["dtype"], row["data"], _ms(row["morvane"]),
                     _ms(row["peers"].get(row["best_peer"])), row["best_peer"] or "-", _ms(row["floor"]),
                     _ratio(row["morvane"], row["peers"].get(row["best_peer"])),
                     _ratio(row["morvane"], row["floor"])))


def main(name: str, make_cases, argv=None) -> int:
    """Runs the benchmark ``name`` whose cases ``make_cases(panel)`` yields; see the module text."""
    ap = argparse.ArgumentParser(description="%s benchmark against peers and the memory floor" % name)
    ap.add_argument("--quick", action="store_true", help="fewer repeats (a smoke run)")
    ap.add_argument("--dtypes", default="float64,float32", help="element types, comma separated")
    ap.add_argument("--data", default="clean,nan", help="data kinds: clean, nan")
    ap.add_argument("--threads", default=None, help="thread counts, comma separated (default: 1 and all)")
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    repeats = 3 if args.quick else 7
    dtypes = args.dtypes.split(",")
    kinds = args.data.split(",")
    if args.child:
        json.dump(run_child(name, make_cases, repeats, dtypes, kinds), sys.stdout)
        return 0

    ncpu = cpu_count()
    configs = [int(t) for t in args.threads.split(",")] if args.threads else sorted({1, ncpu})
    print("%s benchmark: %d securities x %d bars, best of %d; times in ms" % (name, SECURITIES, BARS, repeats))
    print("python %s (%s), %s, %d CPUs available; peers allocate their output, morvane writes into r"
          % (platform.python_version(), platform.python_implementation(), platform.machine(), ncpu))
    status = 0
    results = []
    for threads in configs:
        # numba-compiled peers (numbagg) run on their own pool: the same thread count for them
        env = dict(os.environ, MORVANE_ALGO_NUM_THREADS=str(threads), NUMBA_NUM_THREADS=str(threads))
        cmd = [sys.executable, os.path.abspath(sys.argv[0]), "--child", "--dtypes", args.dtypes, "--data", args.data]
        if args.quick:
            cmd.append("--quick")
        proc = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, text=True)
        if proc.returncode != 0:
            print("\nMORVANE_ALGO_NUM_THREADS=%d: child failed (exit %d)" % (threads, proc.returncode))
            status = 1
            continue
        rows = [summarise(dict(row, threads=threads)) for row in json.loads(proc.stdout)["rows"]]
        print_rows(threads, rows)
        results.extend(rows)
    if results:
        os.makedirs(RESULTS_DIR, exist_ok=True)
        # Named after the script, not the benchmark: one file per script, so that the chart knows
        # which scripts have results and a run replaces only its own.
        with open(chart.result_file(sys.argv[0], RESULTS_DIR), "w") as f:
            json.dump({"python": platform.python_implementation(), "cpus": ncpu, "rows": results}, f, indent=1)
    return status
