"""The positions window against the fixed window, and against pandas' rolling with min_periods.

    python bench/bench_windows.py [--quick] [--rounds 3]

On the benchmark panel (1000 securities x 2000 bars, one thread), clean and with ~1% NaN, each
rolling function runs under the fixed window (flags 0) and under the positions window (flag 4,
``min_count=1``), taking turns round after round; a time is the minimum over every round. The
table gives positions ÷ fixed per row, and positions ÷ pandas ``rolling(n, min_periods=1)``
where pandas has the function.
"""

from __future__ import annotations

import argparse
import math
import os
import sys

os.environ.setdefault("MORVANE_ALGO_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# function, window, pandas' aggregation (None: pandas has none)
ROWS = [("ma", 20, "mean"), ("sum", 20, "sum"), ("product", 20, None), ("var", 20, "var"), ("stddev", 20, "std"),
        ("cov", 20, "cov"), ("corr2", 20, "corr"), ("slope", 20, None), ("zscore", 20, None),
        ("skewness", 20, "skew"), ("kurtosis", 20, "kurt"), ("sharpe", 20, None), ("ma", 250, "mean"),
        ("var", 250, "var")]
TWO_INPUTS = {"cov", "corr2"}


def main() -> int:
    import pandas as pd

    import morvane_algo as algo

    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--quick", action="store_true", help="a smaller panel and one repeat")
    args = ap.parse_args()
    securities, bars, repeats = (200, 1000, 1) if args.quick else (harness.SECURITIES, harness.BARS, 3)
    table = []
    for dtype in (np.float64, np.float32):
        for with_nan in (False, True):
            data = harness.Panel(dtype, with_nan, securities, bars)
            r, y = data.out(), data.another()
            frame = pd.DataFrame(data.x2d.T)
            other = pd.DataFrame(y.reshape(data.x2d.shape).T)
            for name, n, aggregate in ROWS:
                fn = getattr(algo, name)
                inputs = (data.x, y) if name in TWO_INPUTS else (data.x,)

                def under(flags, fn=fn, inputs=inputs, n=n):
                    algo.set_ctx(groups=data.securities, flags=flags)
                    return lambda: fn(r, *inputs, n)

                times = {"fixed": math.inf, "positions": math.inf, "pandas": math.inf}
                for _ in range(args.rounds):
                    times["fixed"] = min(times["fixed"], harness.best_of(under(0), repeats))
                    times["positions"] = min(times["positions"], harness.best_of(under(algo.POSITIONS), repeats))
                    if aggregate is not None:
                        rolling = frame.rolling(n, min_periods=1)
                        call = ((lambda: getattr(rolling, aggregate)(other)) if name in TWO_INPUTS
                                else (lambda: getattr(rolling, aggregate)()))
                        times["pandas"] = min(times["pandas"], harness.best_of(call, 1))
                algo.set_ctx(groups=0, flags=0)
                table.append(("%s n=%d" % (name, n), np.dtype(dtype).name, data.kind, times))
    print("%-16s %-8s %-6s %10s %10s %12s %12s" % ("row", "dtype", "data", "fixed ms", "positions", "pos/fixed",
                                                   "pos/pandas"))
    ratios = []
    for row, dtype, kind, t in table:
        ratio = t["positions"] / t["fixed"]
        ratios.append(ratio)
        pandas = "%12.3f" % (t["positions"] / t["pandas"]) if math.isfinite(t["pandas"]) else "%12s" % "-"
        print("%-16s %-8s %-6s %10.2f %10.2f %12.2f %s" % (row, dtype, kind, t["fixed"] * 1e3, t["positions"] * 1e3,
                                                       ratio, pandas))
    print("positions / fixed: geometric mean %.3f, worst %.3f" % (math.exp(np.mean(np.log(ratios))), max(ratios)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
