"""Benchmark of the cross-sectional functions, beta, fret and the price adjustments against their
peers and the floor.

    python bench/bench_crosssec.py            # full run
    python bench/bench_crosssec.py --quick    # fewer repeats

Panel of the harness: 1000 securities x 2000 bars, float64 and float32, clean and ~1% NaN.
Every peer works on the (securities, bars) matrix and allocates its output; morvane writes
into a preallocated r. Peers:

* cc_rank: bottleneck ``nanrankdata`` along the security axis divided by the count of numbers;
  pandas ``DataFrame.rank(axis=0, pct=True)`` (the frame built once, outside the timing);
* cc_zscore: ``(x - nanmean) / nanstd(ddof=1)`` along the security axis, bottleneck and NumPy;
* group_zscore: pandas ``groupby([time step, category]).transform("mean"/"std")`` on the long
  table (built once), and with categories fixed per security the wide form,
  ``(frame - g.transform("mean")) / g.transform("std")`` for ``g = frame.groupby(category of
  each security)`` (one category per row of the frame, every time column at once); 30
  categories, fixed per security and redrawn at every step;
* cc_demean, winsorize_std (k = 3), winsorize_mad (k = 5), winsorize_quantile (5% and 95%), ic
  (factor evaluation): ``x - nanmean`` along the security axis (bottleneck and NumPy); the
  bottleneck mean and deviation, then ``np.clip``; the bottleneck median and median absolute
  deviation, then ``np.clip``; NumPy ``nanquantile``, then ``np.clip``; pandas ``corrwith`` of
  the two frames, one correlation per time step;
* bins (10): bottleneck ``nanrankdata`` along the security axis, scaled to the bins and
  floored;
* group_rank: pandas ``groupby([time step, category]).rank(pct=True)`` on the long table;
* neutralize: pandas groupby demean by (time step, category), then ``groupby(time
  step).rank(pct=True)``; 30 categories, fixed per security and redrawn at every step;
* beta: pandas ``rolling(20).cov(benchmark) / benchmark.rolling(20).var()`` per security;
* fret: NumPy slicing of the open and close matrices (delay 1, periods 5);
* fw_split, bw_split: no peer (the floor alone), with about one dividend and bonus issue a
  year per security.

The floor is one read of every input and one write of r (``np.copyto`` / ``np.add``).
"""

from __future__ import annotations

import sys

import numpy as np

import harness

CATEGORIES = 30


def cases(data):
    import bottleneck as bn
    import pandas as pd

    import morvane_algo as algo

    x, x2d = data.x, data.x2d
    g, t = data.securities, data.bars
    r = data.out()
    rng = np.random.default_rng(5)
    security_cat = rng.integers(0, CATEGORIES, g)
    fixed_cat = np.repeat(security_cat, t).astype(data.dtype)
    moving_cat = rng.integers(0, CATEGORIES, g * t).astype(data.dtype)

    frame = pd.DataFrame(x2d)
    count = (~np.isnan(x2d)).sum(axis=0)
    yield harness.Case(
        function="cc_rank", label="",
        run=lambda: algo.cc_rank(r, x),
        peers={
            "bottleneck": lambda: bn.nanrankdata(x2d, axis=0) / count,
            "pandas": lambda: frame.rank(axis=0, pct=True),
        },
        floor=data.floor(r, x),
        check=lambda: np.testing.assert_allclose(r.reshape(g, t), frame.rank(axis=0, pct=True).to_numpy(),
                                                 rtol=1e-5),
    )

    rank_count = np.where(count > 0, count, 1)

    def bottleneck_bins():
        return np.floor((bn.nanrankdata(x2d, axis=0) - 1) * 10 / rank_count)

    yield harness.Case(
        function="bins", label="10 bins",
        run=lambda: algo.bins(r, x, 10),
        peers={"bottleneck": bottleneck_bins},
        floor=data.floor(r, x),
    )

    def numpy_zscore():
        with np.errstate(all="ignore"):
            return (x2d - np.nanmean(x2d, axis=0)) / np.nanstd(x2d, axis=0, ddof=1)

    yield harness.Case(
        function="cc_zscore", label="",
        run=lambda: algo.cc_zscore(r, x),
        peers={
            "bottleneck": lambda: (x2d - bn.nanmean(x2d, axis=0)) / bn.nanstd(x2d, axis=0, ddof=1),
            "numpy": numpy_zscore,
        },
        floor=data.floor(r, x),
        check=lambda: np.testing.assert_allclose(r.reshape(g, t), numpy_zscore(), rtol=1e-3, atol=1e-3),
    )

    # The factor-evaluation kernels (the flat functions of morvane_algo._evaluation) that walk
    # the panel the same way.
    import morvane_algo.evaluation  # noqa: F401  (loads morvane_algo._evaluation)
    flat = algo._evaluation

    def numpy_demean():
        return x2d - np.nanmean(x2d, axis=0)

    yield harness.Case(
        function="cc_demean", label="",
        run=lambda: flat.cc_demean(r, x),
        peers={"bottleneck": lambda: x2d - bn.nanmean(x2d, axis=0), "numpy": numpy_demean},
        floor=data.floor(r, x),
        check=lambda: np.testing.assert_allclose(r.reshape(g, t), numpy_demean(), rtol=1e-4, atol=1e-4),
    )

    def bottleneck_winsorize():
        mean, sd = bn.nanmean(x2d, axis=0), bn.nanstd(x2d, axis=0, ddof=1)
        return np.clip(x2d, mean - 3 * sd, mean + 3 * sd)

    yield harness.Case(
        function="winsorize_std", label="k=3",
        run=lambda: flat.winsorize_std(r, x, 3.0),
        peers={"bottleneck": bottleneck_winsorize},
        floor=data.floor(r, x),
    )

    def bottleneck_winsorize_mad():
        median = bn.nanmedian(x2d, axis=0)
        mad = bn.nanmedian(np.abs(x2d - median), axis=0)
        return np.clip(x2d, median - 5 * mad, median + 5 * mad)

    yield harness.Case(
        function="winsorize_mad", label="k=5",
        run=lambda: flat.winsorize_mad(r, x, 5.0),
        peers={"bottleneck": bottleneck_winsorize_mad},
        floor=data.floor(r, x),
        check=lambda: np.testing.assert_allclose(r.reshape(g, t), bottleneck_winsorize_mad(), rtol=1e-5),
    )

    def numpy_winsorize_quantile():
        lo, hi = np.nanquantile(x2d, [0.05, 0.95], axis=0)
        return np.clip(x2d, lo, hi)

    yield harness.Case(
        function="winsorize_quantile", label="5% and 95%",
        run=lambda: flat.winsorize_quantile(r, x, 0.05, 0.95),
        peers={"numpy": numpy_winsorize_quantile},
        floor=data.floor(r, x),
        check=lambda: np.testing.assert_allclose(r.reshape(g, t), numpy_winsorize_quantile(), rtol=1e-5),
    )

    y_ic = data.another()
    frame_y = pd.DataFrame(y_ic.reshape(g, t))
    per_step = np.empty(t, dtype=data.dtype)
    yield harness.Case(
        function="ic", label="",
        run=lambda: flat.ic(per_step, x, y_ic),
        peers={"pandas": lambda: frame.corrwith(frame_y)},
        floor=data.floor(r, x, y_ic),  # the reads; r's write stands in for the per-step one
        check=lambda: np.testing.assert_allclose(per_step, frame.corrwith(frame_y).to_numpy(), rtol=1e-3, atol=1e-4),
    )

    steps = np.tile(np.arange(t), g)

    def long_table(cat):
        return pd.DataFrame({"step": steps, "cat": cat, "v": x})

    fixed_table = long_table(fixed_cat)
    moving_table = long_table(moving_cat)

    def pandas_group_zscore(table):
        grouped = table.groupby(["step", "cat"])["v"]
        return (table["v"] - grouped.transform("mean")) / grouped.transform("std")

    wide = frame.groupby(security_cat)

    def pandas_wide_group_zscore():
        return (frame - wide.transform("mean")) / wide.transform("std")

    yield harness.Case(
        function="group_zscore", label="30 fixed",
        run=lambda: algo.group_zscore(r, fixed_cat, x),
        peers={"pandas": lambda: pandas_group_zscore(fixed_table), "pandas wide": pandas_wide_group_zscore},
        floor=data.floor(r, fixed_cat, x),
        check=lambda: np.testing.assert_allclose(r.reshape(g, t), pandas_wide_group_zscore().to_numpy(),
                                                 rtol=1e-3, atol=1e-3),
    )
    yield harness.Case(
        function="group_zscore", label="30 moving",
        run=lambda: algo.group_zscore(r, moving_cat, x),
        peers={"pandas": lambda: pandas_group_zscore(moving_table)},
        floor=data.floor(r, moving_cat, x),
    )

    for label, cat, table in (("30 fixed", fixed_cat, fixed_table), ("30 moving", moving_cat, moving_table)):
        yield harness.Case(
            function="group_rank", label=label,
            run=lambda cat=cat: algo.group_rank(r, cat, x),
            peers={"pandas": lambda table=table: table.groupby(["step", "cat"])["v"].rank(pct=True)},
            floor=data.floor(r, cat, x),
        )

    def pandas_neutralize(table):
        resid = table["v"] - table.groupby(["step", "cat"])["v"].transform("mean")
        return resid.groupby(table["step"]).rank(pct=True)

    for label, cat, table in (("30 fixed", fixed_cat, fixed_table), ("30 moving", moving_cat, moving_table)):
        yield harness.Case(
            function="neutralize", label=label,
            run=lambda cat=cat: algo.neutralize(r, cat, x),
            peers={"pandas": lambda table=table: pandas_neutralize(table)},
            floor=data.floor(r, cat, x),
        )

    y = data.another()
    ret2d = np.diff(x2d, axis=1, prepend=np.nan).astype(data.dtype)
    bret2d = np.diff(y.reshape(g, t), axis=1, prepend=np.nan).astype(data.dtype)
    returns, bench_ret = pd.DataFrame(ret2d.T), pd.DataFrame(bret2d.T)
    ret, bret = ret2d.ravel(), bret2d.ravel()
    yield harness.Case(
        function="beta", label="n=20",
        run=lambda: algo.beta(r, ret, bret, 20),
        peers={"pandas": lambda: returns.rolling(20, min_periods=2).cov(bench_ret)
               / bench_ret.rolling(20, min_periods=2).var()},
        floor=data.floor(r, ret, bret),
    )

    open_ = x
    close = (x2d * 1.01).ravel()
    is_calc = np.ones_like(x)
    close2d = close.reshape(g, t)
    delay, periods = 1, 5
    h = delay + periods - 1

    def numpy_fret():
        out = np.full((g, t), np.nan, dtype=data.dtype)
        buy = x2d[:, delay:t - h + delay]
        out[:, :t - h] = (close2d[:, h:] - buy) / buy
        return out

    yield harness.Case(
        function="fret", label="delay 1, periods 5",
        run=lambda: algo.fret(r, open_, close, is_calc, delay, periods),
        peers={"numpy": numpy_fret},
        floor=data.floor(r, open_, close, is_calc),
        check=lambda: np.testing.assert_allclose(r.reshape(g, t), numpy_fret(), rtol=1e-6),
    )

    # Price adjustment for corporate actions: about one event a year per security (no peer does
    # the same work: the floor alone).
    events = np.random.default_rng(7).random(g * t) < 1 / 250
    dividend = np.where(events, 0.5, 0).astype(data.dtype)
    transfer = np.where(events, 0.1, 0).astype(data.dtype)
    right_shares = np.zeros_like(x)
    right_price = np.zeros_like(x)
    for name in ("fw_split", "bw_split"):
        func = getattr(algo, name)
        yield harness.Case(
            function=name, label="an event a year",
            run=lambda func=func: func(r, x, dividend, transfer, right_shares, right_price),
            peers={}, floor=data.floor(r, x, dividend, transfer, right_shares, right_price),
        )


if __name__ == "__main__":
    sys.exit(harness.main("crosssec", cases))
