"""Benchmark of ``ma`` and ``product`` against their peers and the memory floor; see ``harness.py``.

    python bench/bench_ma.py            # full run (about a minute)
    python bench/bench_ma.py --quick    # fewer repeats, for a smoke run

Rows, on the harness panel (float64 and float32, clean and ~1% NaN), n = 20 and 250:

* ``ma`` with flags 0 on clean data and with ``SKIP_NAN`` on the data with NaN, against
  ``bottleneck.move_mean(x2d, n, min_count=1, axis=1)`` and pandas'
  ``rolling(n, min_periods=1).mean()``. On clean data the three compute the same windows
  (checked on every run); with NaN the peers average the valid values of the last n positions,
  morvane the last n valid values: the same work, other windows.
* ``product`` (flags 0, clean data) against the floor alone: no peer has a rolling product.

bottleneck and pandas allocate their output; morvane writes into a preallocated ``r``. pandas
computes in float64 whatever the panel's element type; its DataFrame is built outside the
timing. The floor is ``np.copyto(out, x)`` over the same bytes: one read and one write.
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

    x, x2d = data.x, data.x2d
    r = data.out()
    floor = data.floor(r, x)
    frame = pd.DataFrame(x2d.T)  # columns = securities
    flags = algo.SKIP_NAN if data.with_nan else 0
    nb = harness.optional("numbagg")
    for n in WINDOWS:
        def check(n=n):
            if flags:
                return
            expected = bn.move_mean(x2d, n, min_count=1, axis=1).ravel()
            tolerance = 1e-9 if data.dtype == np.float64 else 1e-4
            np.testing.assert_allclose(r, expected, rtol=tolerance)

        peers = {"bottleneck move_mean": lambda n=n: bn.move_mean(x2d, n, min_count=1, axis=1),
                 "pandas rolling mean": lambda n=n: frame.rolling(n, min_periods=1).mean()}
        if nb is not None:
            peers["numbagg move_mean"] = lambda n=n: nb.move_mean(x2d, window=n, min_count=1, axis=1)
        yield harness.Case(
            function="ma", label="n=%d%s" % (n, " SKIP_NAN" if flags else ""), flags=flags,
            run=lambda n=n: algo.ma(r, x, n), peers=peers, floor=floor, check=check,
        )
    if not data.with_nan:
        for n in WINDOWS:
            yield harness.Case(function="product", label="n=%d" % n, run=lambda n=n: algo.product(r, x, n),
                               floor=floor)


if __name__ == "__main__":
    sys.exit(harness.main("ma", cases))
