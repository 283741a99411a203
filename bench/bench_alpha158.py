"""factors.alpha158 against qlib's engine: time, peak memory and agreement per feature family.

    python bench/bench_alpha158.py                  # 1000 securities x 2000 days; qlib on 100 of them
    python bench/bench_alpha158.py --quick          # 60 x 400, seconds
    python bench/bench_alpha158.py --qlib-securities 1000   # qlib on the whole panel (minutes)

A synthetic daily panel (bench/qlib_engine.py: random-walk bars, a fifth of the securities listed
late, a tenth with a suspension run) is written in qlib's binary layout in a temporary directory
and computed by qlib's engine (``qlib.init(kernels=1)``, ``D.features`` of the Alpha158
expressions, one process, no cache) and by ``alpha158`` on the same float32 values
(``dtype=float64``, one worker thread unless --threads says otherwise).

qlib computes instrument by instrument, so its time grows linearly with the securities: it runs on
the first --qlib-securities of them and its times are scaled to the whole panel (the table says
by how much). Times are the CPU time of the process (``time.process_time``), which on a machine
shared with other work is what one thread costs; on an idle machine it is the wall time (the
wall time of the whole set is printed too). Each family group is timed in a run of its own (qlib: ``D.features`` of the group's
expressions; alpha158: the steps that compute the group inside one call), then the whole set.

Peak memory: the growth of the resident high-water mark over the run, each in a child process
of its own: alpha158's over one call from its float32 inputs in memory, against the inputs (as
float64) and the 158 results; qlib's over its run.

Agreement: the largest relative difference per family over the securities qlib computed, on the
(datetime, instrument) rows qlib returns, leaving out the departures (tests/test_alpha158.py):
IMAX/IMIN/IMXD where the window holds a NaN day (qlib's argmax reports the NaN there), STD, VSTD
and WVMA where the window's values are all equal (pandas' running sums leave a residue there).
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import qlib_engine  # noqa: E402
from qlib_engine import ONE_VALUE_SERIES, window_of_one_value  # noqa: E402


def _family(name):
    return name.rstrip("0123456789")


def _qlib_child(root, days, groups):
    """Runs in a child process: qlib's time per group and for the whole set, and the growth of
    the resident high-water mark over the whole run."""
    import resource

    panel = qlib_engine.make_panel(1, days)  # the calendar's dates; the data are the provider's
    qlib_engine.init(root)
    fields, names = qlib_engine.alpha158_config()
    by_name = dict(zip(names, fields))
    times = {}
    for group, members in groups.items():
        chosen = [n for n in names if _family(n) in members]
        start = time.process_time()
        qlib_engine.qlib_alpha158(root, panel, [by_name[n] for n in chosen], chosen)
        times[group] = time.process_time() - start
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    start, wall = time.process_time(), time.perf_counter()
    frame = qlib_engine.qlib_alpha158(root, panel)
    times["all"] = time.process_time() - start
    wall = time.perf_counter() - wall
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - before
    frame.to_pickle(os.path.join(root, "qlib.pkl"))
    return {"times": times, "peak": peak, "wall": wall}


def _high_water() -> int:
    with open("/proc/self/status") as f:
        return int(next(line for line in f if line.startswith("VmHWM")).split()[1]) * 1024


def _resident() -> int:
    with open("/proc/self/status") as f:
        return int(next(line for line in f if line.startswith("VmRSS")).split()[1]) * 1024


def _memory_child(securities, days, seed):
    """Runs in a child process: the growth of the resident high-water mark over one call, from
    the inputs in memory (the results are mapped memory that tracemalloc would not see)."""
    from morvane_algo import factors

    inputs = dict(qlib_engine.make_panel(securities, days, seed=seed).fields)
    factors.alpha158(**{k: v[:2, :50] for k, v in inputs.items()}, dtype=np.float64)  # loads everything
    import gc

    gc.collect()
    before = _resident()
    assert _high_water() <= before + (64 << 20), "the high-water mark is above the call's start"
    factors.alpha158(**inputs, dtype=np.float64)
    return {"peak": _high_water() - before}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--securities", type=int, default=1000)
    parser.add_argument("--days", type=int, default=2000)
    parser.add_argument("--qlib-securities", type=int, default=100)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--quick", action="store_true", help="60 securities x 400 days, qlib on all of them")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--child-memory", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        spec = json.loads(args.child)
        print(json.dumps(_qlib_child(**spec)))
        return 0
    if args.child_memory:
        print(json.dumps(_memory_child(**json.loads(args.child_memory))))
        return 0
    if args.quick:
        args.securities, args.days, args.qlib_securities = 60, 400, 60
    args.qlib_securities = min(args.qlib_securities, args.securities)
    os.environ["MORVANE_ALGO_NUM_THREADS"] = str(args.threads)  # read once, at the pool's first use

    import pandas as pd

    from morvane_algo import factors

    panel = qlib_engine.make_panel(args.securities, args.days, seed=args.seed)
    groups = factors._GROUPS
    with tempfile.TemporaryDirectory(prefix="alpha158-qlib-") as root:
        qlib_engine.write_provider(root, _first(panel, args.qlib_securities))
        spec = {"root": root, "days": args.days, "groups": {g: list(m) for g, m in groups.items()}}
        child = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", json.dumps(spec)],
                               capture_output=True, text=True, check=True)
        qlib_run = json.loads(child.stdout.strip().splitlines()[-1])
        expected = pd.read_pickle(os.path.join(root, "qlib.pkl"))

    inputs = dict(panel.fields)
    factors.alpha158(**inputs, dtype=np.float64)  # warm up: the pool, the pages of the allocator
    ours = {group: float("inf") for group in groups}
    for _ in range(3):  # each call times every group
        clock = {}
        factors._alpha158(inputs, np.float64, clock)
        ours = {group: min(ours[group], clock.get(group, 0.0)) for group in groups}
    best = float("inf")
    for _ in range(3):
        start = time.process_time()
        result = factors.alpha158(**inputs, dtype=np.float64)
        best = min(best, time.process_time() - start)
        del result
    ours["all"] = best
    wall = time.perf_counter()
    result = factors.alpha158(**inputs, dtype=np.float64)
    wall = time.perf_counter() - wall
    memory = json.loads(subprocess.run(
        [sys.executable, os.path.abspath(__file__), "--child-memory",
         json.dumps({"securities": args.securities, "days": args.days, "seed": args.seed})],
        capture_output=True, text=True, check=True).stdout.strip().splitlines()[-1])
    peak = memory["peak"]

    scale = args.securities / args.qlib_securities
    first = _first(panel, args.qlib_securities)
    long = factors.to_long({k: v[: args.qlib_securities] for k, v in result.items()},
                           pd.DatetimeIndex(first.dates), first.names).reindex(expected.index)
    agreement = _agreement(first, long, expected)

    input_bytes = sum(x.astype(np.float64).nbytes for x in inputs.values())
    output_bytes = sum(x.nbytes for x in result.values())
    print("alpha158 on %d securities x %d days, float64 from float32, %d thread(s); qlib (kernels=1) on %d "
          "securities, times x %.3g" % (args.securities, args.days, args.threads, args.qlib_securities, scale))
    print()
    print("| group | features | qlib s | alpha158 s | speed-up | max rel. diff |")
    print("|---|---:|---:|---:|---:|---:|")
    for group, members in list(groups.items()) + [("all", None)]:
        count = sum(1 for n in factors.ALPHA158_NAMES if members is None or _family(n) in members)
        q = qlib_run["times"][group] * scale
        diff = max(agreement[f] for f in (members or agreement))
        print("| %s | %d | %.2f | %.3f | %.0fx | %.1e |" % (group, count, q, ours[group], q / ours[group], diff))
    print()
    print("alpha158 peak (resident high-water growth over a call, in a process of its own): %.0f MB = inputs "
          "(float64) %.0f MB x %.2f + results %.0f MB"
          % (peak / 1e6, input_bytes / 1e6, (peak - output_bytes) / input_bytes, output_bytes / 1e6))
    print("alpha158 wall time of the whole set: %.2f s (CPU %.2f s); qlib wall time: %.1f s (CPU %.1f s), scaled"
          % (wall, ours["all"], qlib_run["wall"] * scale, qlib_run["times"]["all"] * scale))
    print("qlib peak (resident high-water growth over its run on %d securities): %.0f MB"
          % (args.qlib_securities, qlib_run["peak"] / 1e6))
    return 0


def _first(panel, count):
    return qlib_engine.Panel(panel.names[:count], panel.dates, {k: v[:count] for k, v in panel.fields.items()})


def _agreement(panel, long, expected):
    """Per family: the largest relative difference from qlib."""
    out = {}
    nan_day = None
    for name in expected.columns:
        fam = _family(name)
        want = expected[name].to_numpy(np.float64)
        got = long[name].to_numpy()
        check = ~np.isnan(want) & ~np.isnan(got)
        if fam in ("IMAX", "IMIN", "IMXD"):
            if nan_day is None:
                nan_day = {}
            n = int(name[4:])
            if n not in nan_day:
                nan_day[n] = _window_has_nan(panel, expected.index, n)
            check &= ~nan_day[n]
        if fam in ONE_VALUE_SERIES:  # pandas' residue on windows of equal values
            check &= ~window_of_one_value(panel, expected.index, ONE_VALUE_SERIES[fam](panel.fields), int(name[len(fam):]))
        mismatched_nan = int((np.isnan(want) != np.isnan(got)).sum()) if fam not in ("IMAX", "IMIN", "IMXD") else 0
        rel = np.abs(got[check] - want[check]) / np.maximum(np.abs(want[check]), 1e-300)
        rel = rel[np.abs(got[check] - want[check]) > 1e-12]  # round-off around an exact 0
        out[fam] = max(out.get(fam, 0.0), float(rel.max()) if rel.size else 0.0, float("inf") if mismatched_nan else 0)
    return out


def _window_has_nan(panel, index, n):
    days = np.searchsorted(panel.dates, index.get_level_values(0).values.astype("datetime64[D]"))
    rows = {s: i for i, s in enumerate(panel.names)}
    inst = np.array([rows[s] for s in index.get_level_values(1)])
    bad = np.isnan(panel.fields["high"]) | np.isnan(panel.fields["low"])
    valid = ~np.isnan(panel.fields["close"])
    first = np.argmax(valid, axis=1)
    # NaN days in each window since the listing, by a cumulative count
    csum = np.concatenate([np.zeros((bad.shape[0], 1), int), np.cumsum(bad, axis=1)], axis=1)
    lo = np.maximum(first[inst], days - n + 1)
    return (csum[inst, days + 1] - csum[inst, lo]) > 0


if __name__ == "__main__":
    sys.exit(main())
