"""Moving sums, the exponential average and the higher moments against their peers.

    python bench/bench_sums.py [--quick] [--dtypes float64] [--data clean] [--threads 1]

| row               | peers |
|-------------------|-------|
| sum n             | bottleneck ``move_sum(min_count=1)``; pandas ``rolling(n, min_periods=1).sum()`` |
| sum periods 0     | ``np.nancumsum`` along the bars |
| ema n             | ``scipy.signal.lfilter`` with the recursion's coefficients; pandas ``ewm(adjust=False)`` |
| sma n, m; dma     | pandas ``ewm(alpha, adjust=False)`` with the same weight |
| sumif n           | bottleneck ``move_sum`` of the values where the condition holds |
| sumbars, weighted_delay | no peer does the same work: the floor alone |
| skewness n        | pandas ``rolling(n).skew()`` |
| kurtosis n        | pandas ``rolling(n).kurt()`` |

Each case with a peer checks, after its timings, that morvane and its first peer agree wherever both give
a value and morvane's window holds no NaN (the peers treat NaN each in their own way).
"""

from __future__ import annotations

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

WINDOWS = (20, 250)


def _agree(r, expected, rtol):
    def check():
        both = ~np.isnan(r) & ~np.isnan(expected)
        np.testing.assert_allclose(r[both], expected[both], rtol=rtol, atol=rtol)
    return check


def cases(data):
    import bottleneck as bn
    import pandas as pd

    import morvane_algo as algo

    x, x2d = data.x, data.x2d
    df = pd.DataFrame(x2d.T)  # securities in columns, built once outside the timings
    rtol = 1e-3 if data.dtype == np.float32 else 1e-8
    r = data.out()
    floor = data.floor(r, x)
    nb = harness.optional("numbagg")
    signal = harness.optional("scipy.signal")

    for n in WINDOWS:
        peers = {"bottleneck": lambda n=n: bn.move_sum(x2d, n, min_count=1, axis=1),
                 "pandas": lambda n=n: df.rolling(n, min_periods=1).sum()}
        if nb is not None:
            peers["numbagg"] = lambda n=n: nb.move_sum(x2d, window=n, min_count=1, axis=1)
        yield harness.Case(
            function="sum", label="n=%d" % n, run=lambda n=n: algo.sum(r, x, n), peers=peers, floor=floor,
            check=lambda n=n: _agree(r, bn.move_sum(x2d, n, min_count=1, axis=1).ravel(), rtol)(),
        )
    yield harness.Case(
        function="sum", label="periods=0", run=lambda: algo.sum(r, x, 0),
        peers={"np.nancumsum": lambda: np.nancumsum(x2d, axis=1)}, floor=floor,
        check=lambda: _agree(r, np.nancumsum(x2d, axis=1).ravel(), rtol)(),
    )

    for n in WINDOWS:
        alpha = 2.0 / (n + 1)
        b, a = [alpha], [1.0, -(1.0 - alpha)]
        first = x2d[:, :1]

        def lfilter(b=b, a=a, alpha=alpha, first=first):
            return signal.lfilter(b, a, x2d, axis=1, zi=(1.0 - alpha) * first)[0]

        def pandas_ewm(alpha=alpha):
            return df.ewm(alpha=alpha, adjust=False).mean()

        peers = {"pandas": pandas_ewm}
        if signal is not None:
            peers = {"scipy lfilter": lfilter, **peers}
        yield harness.Case(
            function="ema", label="n=%d" % n, run=lambda n=n: algo.ema(r, x, n), peers=peers, floor=floor,
            check=None if signal is None else
            lambda lfilter=lfilter: _agree(r, np.asarray(lfilter(), dtype=r.dtype).ravel(), rtol)(),
        )

    for n in WINDOWS:  # sma's weight m / n and dma's weight: the same recursion as ema's
        alpha = 2.0 / (n + 1)

        def ewm(alpha=alpha):
            return df.ewm(alpha=alpha, adjust=False).mean()

        def agree_ewm(ewm=ewm):
            _agree(r, ewm().to_numpy().T.ravel().astype(r.dtype), rtol)()

        yield harness.Case(
            function="sma", label="n=%d, m=2" % (n + 1), run=lambda n=n: algo.sma(r, x, n + 1, 2),
            peers={"pandas": ewm}, floor=floor, check=agree_ewm,
        )
        yield harness.Case(
            function="dma", label="weight 2/(%d+1)" % n, run=lambda alpha=alpha: algo.dma(r, x, alpha),
            peers={"pandas": ewm}, floor=floor, check=agree_ewm,
        )

    condition = data.condition(0.5)
    condition2d = condition.reshape(x2d.shape)
    for n in WINDOWS:
        def sum_where(n=n):
            return bn.move_sum(np.where(condition2d, x2d, 0), n, min_count=1, axis=1)

        yield harness.Case(
            function="sumif", label="n=%d" % n, run=lambda n=n: algo.sumif(r, x, condition, n),
            peers={"bottleneck": sum_where}, floor=data.floor(r, x, condition),
            check=lambda sum_where=sum_where: _agree(r, sum_where().ravel(), rtol)(),
        )

    # No peer computes these in one pass: the floor alone.
    yield harness.Case(function="sumbars", label="amount 1000", run=lambda: algo.sumbars(r, x, 1000.0),
                       peers={}, floor=floor)
    for n in WINDOWS:
        yield harness.Case(function="weighted_delay", label="n=%d" % n,
                           run=lambda n=n: algo.weighted_delay(r, x, n), peers={}, floor=floor)

    for name in ("skewness", "kurtosis"):
        func = getattr(algo, name)
        method = "skew" if name == "skewness" else "kurt"
        for n in WINDOWS:
            def peer(n=n, method=method):
                return getattr(df.rolling(n), method)()

            yield harness.Case(
                function=name, label="n=%d" % n, run=lambda func=func, n=n: func(r, x, n),
                peers={"pandas": peer}, floor=floor,
                # running power sums of prices lose digits of the third and fourth moments (most
                # of them in 32 bits); pandas keeps its sums its own way, so only float64 is
                # compared, and loosely
                check=None if data.dtype == np.float32 else
                lambda peer=peer: _agree(r, peer().to_numpy().T.ravel(), 1e-2)(),
            )


if __name__ == "__main__":
    sys.exit(harness.main("sums", cases))
