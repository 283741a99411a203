"""Benchmark of the order statistics and extremes against their peers and the memory floor.

    python bench/bench_order.py --quick

Rows (n = 20 and 250, flags 0, partial windows at the block start on both sides):

* ``hhv``, ``llv``, ``hhvbars``: bottleneck ``move_max``, ``move_min``, ``move_argmax``;
* ``min_max_diff``: ``move_max - move_min`` (two passes and a subtraction);
* ``rank``: bottleneck ``move_rank`` (a rank scaled to [-1, 1], O(n) per position) and pandas
  rolling rank (``method="min"``);
* ``quantile`` q = 0.5: bottleneck ``move_median`` (a double heap) and pandas rolling quantile.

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

    for n in (20, 250):
        label = "n=%d" % n
        yield harness.Case("hhv", label, lambda: algo.hhv(r, x, n),
                           {"bn.move_max": lambda: bn.move_max(x2d, n, min_count=1, axis=1)}, floor,
                           check=same_where_clean(lambda: bn.move_max(x2d, n, min_count=1, axis=1)))
        yield harness.Case("llv", label, lambda: algo.llv(r, x, n),
                           {"bn.move_min": lambda: bn.move_min(x2d, n, min_count=1, axis=1)}, floor)
        yield harness.Case("hhvbars", label, lambda: algo.hhvbars(r, x, n),
                           {"bn.move_argmax": lambda: bn.move_argmax(x2d, n, min_count=1, axis=1)}, floor)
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


if __name__ == "__main__":
    sys.exit(harness.main("order", cases))
