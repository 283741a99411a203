"""Benchmark of the order statistics and extremes against their peers and the memory floor.

    python bench/bench_order.py --quick

Rows (n = 20 and 250, flags 0, partial windows at the block start on both sides):

* ``hhv``, ``llv``, ``hhvbars``, ``llvbars``: bottleneck ``move_max``, ``move_min``,
  ``move_argmax``, ``move_argmin``, and for the first two on
  clean float64 TA-Lib ``MAX`` / ``MIN`` called per security into one preallocated panel (when
  the ``ta-lib`` package is installed); on the data with NaN these four run under ``SKIP_NAN``;
* ``min_max_diff``: ``move_max - move_min`` (two passes and a subtraction);
* ``rank``: bottleneck ``move_rank`` (a rank scaled to [-1, 1], O(n) per position) and pandas
  rolling rank (``method="min"``);
* ``quantile`` q = 0.5: bottleneck ``move_median`` (a double heap) and pandas rolling quantile;
* ``max_drawdown`` and ``entropy`` (10 bins): no peer does the same work; the floor alone.

Peers take ``min_count=1`` / ``min_periods=1``, so they too give results on partial windows;
they allocate their outputs, morvane writes into ``r``. Where the window holds no NaN the
peers compute the same quantity as morvane (the median and the extremes are checked once per
run); ``move_rank`` and ``move_argmax`` count their ranks and distances their own way.
"""

from __future__ import annotations

import sys

import numpy as np

import harness


def cases(data):
    import bottleneck as bn
    import pandas as pd

    import morvane_algo as algo

    x, x2d, r = data.x, data.x2d, data.out()
    df = pd.DataFrame(x2d.T)  # columns = securities, built once
    floor = data.floor(r, x)

    def same_where_clean(expected2d):
        def check():
            ok = ~np.isnan(r)
            np.testing.assert_allclose(r[ok], expected2d().ravel()[ok], rtol=1e-6)
        return check

    try:
        import talib
    except ImportError:  # the TA-Lib peer is optional
        talib = None
    # The extremes run on data with NaN under the skip-NaN flag: the last n valid values against
    # bottleneck's valid values of the last n positions, the same work over other windows.
    extreme_flags = algo.SKIP_NAN if data.with_nan else 0
    extreme_suffix = " SKIP_NAN" if extreme_flags else ""
    # TA-Lib computes in float64 and knows no NaN: a peer of the clean float64 extremes only, one
    # call per security into one preallocated panel.
    with_talib = talib is not None and not data.with_nan and data.dtype == np.float64
    talib_out = np.empty_like(x2d) if with_talib else None

    def talib_panel(fn, n):
        def run():
            for k in range(x2d.shape[0]):
                talib_out[k] = fn(x2d[k], n)
            return talib_out
        return run

    def extreme_peers(name, move, talib_fn, n):
        peers = {name: lambda: move(x2d, n, min_count=1, axis=1)}
        if with_talib:
            peers["talib." + talib_fn] = talib_panel(getattr(talib, talib_fn), n)
        return peers

    def same_extremes(move, talib_fn, n):
        # Clean data only: with NaN the windows differ. TA-Lib leaves the first n - 1 bars NaN.
        def check():
            if data.with_nan:
                return
            np.testing.assert_array_equal(r, move(x2d, n, min_count=1, axis=1).ravel())
            if with_talib:
                talib_panel(getattr(talib, talib_fn), n)()
                np.testing.assert_array_equal(r.reshape(x2d.shape)[:, n - 1:], talib_out[:, n - 1:])
        return check

    for n in (20, 250):
        label = "n=%d" % n
        yield harness.Case("hhv", label + extreme_suffix, lambda: algo.hhv(r, x, n),
                           extreme_peers("bn.move_max", bn.move_max, "MAX", n), floor, flags=extreme_flags,
                           check=same_extremes(bn.move_max, "MAX", n))
        yield harness.Case("llv", label + extreme_suffix, lambda: algo.llv(r, x, n),
                           extreme_peers("bn.move_min", bn.move_min, "MIN", n), floor, flags=extreme_flags,
                           check=same_extremes(bn.move_min, "MIN", n))
        yield harness.Case("hhvbars", label + extreme_suffix, lambda: algo.hhvbars(r, x, n),
                           {"bn.move_argmax": lambda: bn.move_argmax(x2d, n, min_count=1, axis=1)}, floor,
                           flags=extreme_flags)
        yield harness.Case("llvbars", label + extreme_suffix, lambda: algo.llvbars(r, x, n),
                           {"bn.move_argmin": lambda: bn.move_argmin(x2d, n, min_count=1, axis=1)}, floor,
                           flags=extreme_flags)
        yield harness.Case(
            "min_max_diff", label, lambda: algo.min_max_diff(r, x, n),
            {"bn max-min": lambda: bn.move_max(x2d, n, min_count=1, axis=1) - bn.move_min(x2d, n, min_count=1, axis=1)},
            floor)
        yield harness.Case("rank", label, lambda: algo.rank(r, x, n),
                           {"bn.move_rank": lambda: bn.move_rank(x2d, n, min_count=1, axis=1),
                            "pandas rank": lambda: df.rolling(n, min_periods=1).rank(method="min")}, floor)
        yield harness.Case("quantile", label + " q=0.5", lambda: algo.quantile(r, x, n, 0.5),
                           {"bn.move_median": lambda: bn.move_median(x2d, n, min_count=1, axis=1),
                            "pandas quantile": lambda: df.rolling(n, min_periods=1).quantile(0.5)}, floor,
                           check=same_where_clean(lambda: bn.move_median(x2d, n, min_count=1, axis=1)))

    # No peer computes these in one pass: the floor alone.
    for n in (20, 250):
        yield harness.Case("max_drawdown", "n=%d" % n, lambda: algo.max_drawdown(r, x, n), {}, floor)
        yield harness.Case("entropy", "n=%d, 10 bins" % n, lambda: algo.entropy(r, x, n, 10), {}, floor)


if __name__ == "__main__":
    sys.exit(harness.main("order", cases))
