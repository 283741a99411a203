"""Benchmark of the variance family and the regressions against their peers and the memory floor.

    python bench/bench_stats.py            # full run (a few minutes: pandas' rolling cov is slow)
    python bench/bench_stats.py --quick    # fewer repeats

Rows (fixed window, n = 20 and 250, on the harness panel in float64 and float32, clean and ~1% NaN):

* ``var`` / ``stddev`` against ``bottleneck.move_var`` / ``move_std`` with ``ddof=1`` (whose
  default ``min_count`` = n gives the same windows: whole ones without NaN);
* ``cov`` / ``corr2`` of the panel and a second series against pandas' rolling ``cov`` / ``corr``;
* numbagg's ``move_var`` / ``move_std`` / ``move_cov`` / ``move_corr`` beside them where numbagg is
  installed (numba-compiled; its pool runs as many threads as the row's);
* ``regbeta`` (y on x) and ``slope`` (on the time index) against pandas' rolling cov / rolling var,
  the same quantity;
* ``regresi``, ``intercept`` and ``corr`` against the floor alone (no peer computes them), and
  ``var`` in the NaN-skipping window, for information.

The floor reads every input once and writes ``r`` once. pandas computes in float64 whatever the
panel's element type; its DataFrames are built outside the timing.
"""

from __future__ import annotations

import sys

import numpy as np

import harness

WINDOWS = (20, 250)


def cases(data: harness.Panel):
    import bottleneck as bn
    import pandas as pd

    import morvane_algo as algo

    x, y = data.x, data.another()
    x2d, y2d = data.x2d, y.reshape(data.x2d.shape)
    r = data.out()
    frame_x, frame_y = pd.DataFrame(x2d.T), pd.DataFrame(y2d.T)
    time_index = pd.DataFrame(np.broadcast_to(np.arange(data.bars, dtype=np.float64)[:, None], frame_x.shape).copy())
    floor_one, floor_two = data.floor(r, x), data.floor(r, x, y)

    def close_to(peer, rtol):
        # float32 running sums drift (they are never recomputed) and the peers sum in float64:
        # the results are compared in float64 only
        if data.dtype != np.float64:
            return None

        def check():
            expected = np.asarray(peer(), dtype=np.float64).reshape(data.x2d.shape).ravel()
            both = ~np.isnan(expected) & ~np.isnan(r)
            assert (np.isnan(expected) == np.isnan(r)).mean() > 0.99
            np.testing.assert_allclose(r[both], expected[both], rtol=rtol, atol=rtol)
        return check

    tol = 1e-6
    nb = harness.optional("numbagg")

    def with_numbagg(peers, numbagg_call):
        # numbagg's default min_count is the window, as bottleneck's and pandas': the same windows
        if nb is not None:
            peers = dict(peers, numbagg=numbagg_call)
        return peers

    for n in WINDOWS:
        label = "n=%d" % n
        move_var = lambda n=n: bn.move_var(x2d, n, axis=1, ddof=1)
        yield harness.Case("var", label, lambda n=n: algo.var(r, x, n),
                           with_numbagg({"bottleneck": move_var}, lambda n=n: nb.move_var(x2d, window=n, axis=1)),
                           floor_one, check=close_to(move_var, tol))
        yield harness.Case("stddev", label, lambda n=n: algo.stddev(r, x, n),
                           with_numbagg({"bottleneck": lambda n=n: bn.move_std(x2d, n, axis=1, ddof=1)},
                                        lambda n=n: nb.move_std(x2d, window=n, axis=1)), floor_one)
        rolling_cov = lambda n=n: frame_x.rolling(n).cov(frame_y).to_numpy().T
        yield harness.Case("cov", label, lambda n=n: algo.cov(r, x, y, n),
                           with_numbagg({"pandas": rolling_cov}, lambda n=n: nb.move_cov(x2d, y2d, window=n, axis=1)),
                           floor_two, check=close_to(rolling_cov, tol))
        yield harness.Case("corr2", label, lambda n=n: algo.corr2(r, x, y, n),
                           with_numbagg({"pandas": lambda n=n: frame_x.rolling(n).corr(frame_y)},
                                        lambda n=n: nb.move_corr(x2d, y2d, window=n, axis=1)), floor_two)
        beta = lambda n=n: (frame_y.rolling(n).cov(frame_x) / frame_x.rolling(n).var()).to_numpy().T
        yield harness.Case("regbeta", label, lambda n=n: algo.regbeta(r, y, x, n), {"pandas": beta}, floor_two,
                           check=close_to(beta, tol * 10))
        yield harness.Case("slope", label, lambda n=n: algo.slope(r, x, n),
                           {"pandas": lambda n=n: frame_x.rolling(n).cov(time_index) / time_index.rolling(n).var()},
                           floor_one)
        yield harness.Case("regresi", label, lambda n=n: algo.regresi(r, y, x, n), {}, floor_two)
        yield harness.Case("intercept", label, lambda n=n: algo.intercept(r, x, n), {}, floor_one)
        yield harness.Case("corr", label, lambda n=n: algo.corr(r, x, n), {}, floor_one)
    yield harness.Case("var", "n=20 skip-nan", lambda: algo.var(r, x, 20), {}, floor_one, flags=algo.SKIP_NAN)


if __name__ == "__main__":
    sys.exit(harness.main("stats", cases))
