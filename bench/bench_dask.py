"""A panel larger than a quarter of the machine's memory, computed with morvane_algo.dask on a
local cluster of worker processes, against the same panel computed in memory where it fits.

    python bench/bench_dask.py                    # a quarter of the memory and 10% more
    python bench/bench_dask.py --gib 1            # a modest size (in memory too, if it fits)
    python bench/bench_dask.py --gib 8 --in-memory no

The panel (securities x bars of float64 random-walk returns) is never built on the client: each
chunk of securities is generated on a worker from a seed of its own (the first security's
number), so the in-memory run can build exactly the same array chunk by chunk. The pipeline is
``ma(x, 20)`` followed by the sum of each security's row (``nansum``), so the workers hand back
one number per security and the result never crosses the cluster whole. The row sums of the
two runs must agree to the bit.

Reported: wall time of the pipeline (generation included, cluster start excluded) for Dask and
in memory, their ratio, and the peak resident memory: of the whole cluster (client, nannies and
workers, sampled every 50 ms) and of the in-memory child process (its maximum RSS).
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import threading
import time

import numpy as np

SEED = 20240611
PERIODS = 20


def generate(lo: int, hi: int, bars: int) -> np.ndarray:
    """Rows lo..hi of the panel: the same numbers whichever way the panel is cut."""
    out = np.empty((hi - lo, bars))
    for row in range(lo, hi):
        out[row - lo] = np.random.default_rng([SEED, row]).standard_normal(bars)
    return np.cumsum(out, axis=1, out=out)


def in_memory(securities: int, bars: int, chunk: int) -> dict:
    import resource

    from morvane_algo import panel

    panel.ma(np.ones((2, 4)), 2)  # start the worker pool before timing, as the cluster's workers are
    t0 = time.perf_counter()
    x = np.empty((securities, bars))
    for lo in range(0, securities, chunk):
        x[lo:lo + chunk] = generate(lo, min(lo + chunk, securities), bars)
    t1 = time.perf_counter()
    r = panel.ma(x, PERIODS)
    t2 = time.perf_counter()
    sums = np.nansum(r, axis=1)
    t3 = time.perf_counter()
    return {"total": t3 - t0, "generate": t1 - t0, "ma": t2 - t1, "sums": sums.tolist(),
            "peak_rss": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}


def tree_rss(pids) -> int:
    import psutil

    total = 0
    for pid in pids:
        try:
            proc = psutil.Process(pid)
            total += proc.memory_info().rss
            total += sum(c.memory_info().rss for c in proc.children(recursive=True))
        except psutil.Error:
            pass
    return total


def with_dask(securities: int, bars: int, chunk: int, workers: int) -> dict:
    import dask.array as da
    import distributed

    import morvane_algo.dask as mdask

    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=":0", silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        # import in every worker and start its pool before timing
        client.run(lambda: __import__("morvane_algo").panel.ma(np.ones((2, 4)), 2))
        starts = list(range(0, securities, chunk))
        rows = tuple(min(lo + chunk, securities) - lo for lo in starts)
        x = da.map_blocks(lambda block_info=None: generate(*block_info[None]["array-location"][0], bars),
                          chunks=(rows, (bars,)), dtype=np.float64, meta=np.empty((0, 0)))
        sums = da.nansum(mdask.ma(x, PERIODS), axis=1)

        peak = [0]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], tree_rss([os.getpid()]))
                done.wait(0.05)

        sampler = threading.Thread(target=sample)
        sampler.start()
        t0 = time.perf_counter()
        try:
            result = sums.compute()
        finally:
            elapsed = time.perf_counter() - t0
            done.set()
            sampler.join()
    return {"total": elapsed, "sums": result, "peak_rss": peak[0]}


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--gib", type=float, default=None,
                    help="panel size in GiB (default: a quarter of the machine's memory, plus 10%%)")
    ap.add_argument("--bars", type=int, default=2000)
    ap.add_argument("--chunk-mib", type=float, default=64, help="size of a chunk of securities")
    ap.add_argument("--workers", type=int, default=2, help="worker processes, one thread each")
    ap.add_argument("--in-memory", choices=("auto", "yes", "no"), default="auto",
                    help="auto: only if twice the panel fits in half the available memory")
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()

    import psutil

    mem = psutil.virtual_memory()
    gib = args.gib if args.gib is not None else 1.1 * mem.total / 4 / 2**30
    securities = max(1, int(gib * 2**30 // (8 * args.bars)))
    chunk = max(1, int(args.chunk_mib * 2**20 // (8 * args.bars)))
    if args.child:
        json.dump(in_memory(securities, args.bars, chunk), sys.stdout)
        return 0

    size = securities * args.bars * 8
    print("panel %d securities x %d bars float64 = %.2f GiB (machine: %.1f GiB, %.1f GiB available); "
          "chunks of %d securities; %d workers x 1 thread; ma(x, %d) then row sums"
          % (securities, args.bars, size / 2**30, mem.total / 2**30, mem.available / 2**30, chunk,
             args.workers, PERIODS))
    dask_run = with_dask(securities, args.bars, chunk, args.workers)
    print("dask, local cluster:  %8.2f s   peak RSS of the cluster %.2f GiB"
          % (dask_run["total"], dask_run["peak_rss"] / 2**30))

    fits = 2 * size < mem.available / 2
    if args.in_memory == "yes" or (args.in_memory == "auto" and fits):
        cmd = [sys.executable, os.path.abspath(__file__), "--child", "--gib", repr(gib), "--bars",
               str(args.bars), "--chunk-mib", repr(args.chunk_mib)]
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, text=True)
        if proc.returncode != 0:
            print("in memory: child failed (exit %d)" % proc.returncode)
            return 1
        mem_run = json.loads(proc.stdout)
        print("in memory:            %8.2f s   peak RSS %.2f GiB (generate %.2f s, panel.ma %.2f s)"
              % (mem_run["total"], mem_run["peak_rss"] / 2**30, mem_run["generate"], mem_run["ma"]))
        print("dask / in memory:     %8.2f x time, %.2f x peak memory"
              % (dask_run["total"] / mem_run["total"], dask_run["peak_rss"] / mem_run["peak_rss"]))
        same = np.array_equal(np.asarray(mem_run["sums"]).view(np.uint64),
                              np.asarray(dask_run["sums"]).view(np.uint64))
        print("row sums equal to the bit: %s" % same)
        if not same:
            return 1
    else:
        print("in memory: not run (needs about %.1f GiB: the panel and its result)" % (2 * size / 2**30))
    return 0


if __name__ == "__main__":
    sys.exit(main())
