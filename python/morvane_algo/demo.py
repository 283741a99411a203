"""Quickstart: compute a few factors over a synthetic panel.

    python -m morvane_algo.demo

A panel of 500 securities x 240 bars is laid out as one long array per series,
security by security (500 consecutive blocks of 240 bars). ``set_ctx(groups=500)``
tells every function where the blocks are, so no window ever reaches into the
previous security. Each function writes its result into an output array ``r``
that the caller allocates, and returns None.

To add a factor, append a ``Factor`` to the list built in ``factors()``: a label,
the element type of its output, the flags to set, and a callable that fills
``r`` from the panel; or a ``PanelFactor``: a label and a callable that returns
the result of a ``morvane_algo.panel`` function, which takes the panel as a 2-D
array (securities x bars), sets the context for its own call and allocates r.
"""

from __future__ import annotations

import time
from dataclasses import dataclass
from typing import Callable

import numpy as np

from morvane_algo import (SKIP_NAN, STRICT, backfill, barslast, corr2, count, count_nans, ema,
                          evaluation, hhv, hhvbars, lwma, ma, max_drawdown, panel, product,
                          quantile, rank, ref, scan_add, set_ctx, skewness, slope, stddev, sum,
                          sumif, zscore)

SECURITIES = 500
BARS = 240
SEED = 7


@dataclass
class Panel:
    """Input series of the demo, each a flat array of SECURITIES * BARS values."""

    close: np.ndarray  # float64 prices
    close32: np.ndarray  # the same prices as float32
    growth: np.ndarray  # 1 + one-bar return, NaN where a return is unknown
    shape: tuple = (SECURITIES, BARS)

    def grid(self, series: np.ndarray) -> np.ndarray:
        """A series of the panel as a 2-D array, one row per security (a view)."""
        return series.reshape(self.shape)


@dataclass
class Factor:
    label: str
    compute: Callable[[np.ndarray, Panel], None]  # fills r (first argument)
    dtype: type = np.float64
    flags: int = 0


@dataclass
class PanelFactor:
    label: str
    compute: Callable[[Panel], np.ndarray]  # returns the result, any shape


def make_panel(securities: int = SECURITIES, bars: int = BARS,
               seed: int = SEED) -> Panel:
    """Random-walk prices with missing bars and a few late listings."""
    rng = np.random.default_rng(seed)
    steps = rng.normal(0.0003, 0.02, size=(securities, bars))
    close = 10.0 * rng.uniform(1.0, 10.0, size=(securities, 1)) * np.exp(
        np.cumsum(steps, axis=1))
    close[rng.random(close.shape) < 0.02] = np.nan  # suspended bars
    listed_late = rng.choice(np.arange(1, securities), size=securities // 20,
                             replace=False)
    for s in listed_late:  # no history before the listing day
        close[s, : rng.integers(1, bars // 2)] = np.nan

    # One-bar growth from the last known price, so a suspension loses no move:
    # NaN where the price is missing and on the first priced bar.
    pos = np.where(np.isnan(close), -1, np.arange(bars))
    last_known = np.maximum.accumulate(pos, axis=1)
    prev_pos = np.full_like(last_known, -1)
    prev_pos[:, 1:] = last_known[:, :-1]
    prev = np.take_along_axis(close, np.maximum(prev_pos, 0), axis=1)
    prev[prev_pos < 0] = np.nan
    growth = close / prev

    return Panel(close=close.ravel(),
                 close32=close.ravel().astype(np.float32),
                 growth=growth.ravel(), shape=(securities, bars))


# --- factor definitions -----------------------------------------------------

def compounded_return(periods: int):
    """Return over `periods` bars: product of (1 + one-bar return) minus 1."""
    def compute(r: np.ndarray, p: Panel) -> None:
        product(r, p.growth, periods)
        np.subtract(r, 1.0, out=r)
    return compute


def golden_cross(p: Panel) -> np.ndarray:
    """True on the bars where the 5-bar average crosses above the 20-bar one."""
    close = p.grid(p.close)
    return panel.cross(panel.ma(close, 5), panel.ma(close, 20))


def factors() -> list[Factor | PanelFactor]:
    return [
        Factor("ma5", lambda r, p: ma(r, p.close, 5)),
        PanelFactor("ma20", lambda p: panel.ma(p.grid(p.close), 20)),
        PanelFactor("ma20 strict",
                    lambda p: panel.ma(p.grid(p.close), 20, strict=True)),
        Factor("ma5 skip-nan", lambda r, p: ma(r, p.close, 5), flags=SKIP_NAN),
        PanelFactor("ma20 skip-nan",
                    lambda p: panel.ma(p.grid(p.close), 20, skip_nan=True)),
        PanelFactor("ma20 float32", lambda p: panel.ma(p.grid(p.close32), 20)),
        Factor("ret20", compounded_return(20)),
        Factor("ret20 skip-nan", compounded_return(20), flags=SKIP_NAN),
        Factor("ret since listing", compounded_return(0)),
        Factor("ema20", lambda r, p: ema(r, p.close, 20), flags=SKIP_NAN),
        Factor("lwma10", lambda r, p: lwma(r, p.close, 10)),
        Factor("zscore20", lambda r, p: zscore(r, p.close, 20), flags=SKIP_NAN),
        Factor("skew60 of growth", lambda r, p: skewness(r, p.growth, 60),
               flags=SKIP_NAN),
        Factor("up days of 20", lambda r, p: sumif(
            r, np.ones_like(p.growth), p.growth > 1.0, 20)),
        Factor("sum20 of returns", lambda r, p: sum(r, p.growth - 1.0, 20),
               flags=SKIP_NAN | STRICT),
        Factor("vol20 skip-nan", lambda r, p: stddev(r, p.growth, 20),
               flags=SKIP_NAN),
        Factor("trend20", lambda r, p: slope(r, p.close, 20)),
        Factor("close~growth 20", lambda r, p: corr2(r, p.close, p.growth, 20)),
        Factor("close 5 bars ago", lambda r, p: ref(r, p.close, 5)),
        Factor("close filled", lambda r, p: backfill(r, p.close)),
        Factor("gaps in 20 bars", lambda r, p: count_nans(r, p.close, 20)),
        Factor("up bars in 20", lambda r, p: count(r, p.growth > 1, 20)),
        Factor("bars since up", lambda r, p: barslast(r, p.growth > 1)),
        Factor("sum of up moves",
               lambda r, p: scan_add(r, p.growth - 1, p.growth > 1)),
        PanelFactor("ma5 crosses ma20", golden_cross),
        Factor("median20", lambda r, p: quantile(r, p.close, 20, 0.5)),
        Factor("rank20 float32", lambda r, p: rank(r, p.close32, 20),
               dtype=np.float32),
        Factor("high20", lambda r, p: hhv(r, p.close, 20), flags=SKIP_NAN),
        Factor("bars since high20", lambda r, p: hhvbars(r, p.close, 20),
               flags=SKIP_NAN),
        Factor("drawdown60", lambda r, p: max_drawdown(r, p.close, 60),
               flags=SKIP_NAN),
    ]


# --- running and reporting ----------------------------------------------------

def fmt_values(v: np.ndarray) -> str:
    return " ".join("%8.3f" % x for x in v)


def run(securities: int = SECURITIES, bars: int = BARS) -> dict[str, np.ndarray]:
    data = make_panel(securities, bars)
    n = securities * bars
    print("panel: %d securities x %d bars = %d values per series, "
          "%d NaN in close" % (securities, bars, n,
                               np.isnan(data.close).sum()))
    print("security 0, close, first 3 and last 3 bars: %s | %s\n"
          % (fmt_values(data.close[:3]), fmt_values(data.close[bars - 3:bars])))

    # The first call starts the worker pool; keep it out of the timings.
    set_ctx(0, 0, securities, 0)
    ma(np.empty(n), data.close, 5)

    results: dict[str, np.ndarray] = {}
    print("%-18s %-8s %5s %9s %7s   %-26s   %s"
          % ("factor", "dtype", "flags", "time ms", "NaN",
             "security 0: bars 0..2", "bars %d..%d" % (bars - 3, bars - 1)))
    try:
        for f in factors():
            if isinstance(f, PanelFactor):  # sets its own context, returns r
                t0 = time.perf_counter()
                r = f.compute(data).ravel()
                dt = time.perf_counter() - t0
                flags = -1
            else:
                r = np.empty(n, dtype=f.dtype)
                set_ctx(0, 0, securities, f.flags)
                t0 = time.perf_counter()
                f.compute(r, data)
                dt = time.perf_counter() - t0
                flags = f.flags
            results[f.label] = r
            print("%-18s %-8s %5s %9.3f %7d   %s   %s"
                  % (f.label, r.dtype.name, flags if flags >= 0 else "kw", dt * 1e3,
                     np.isnan(r).sum(), fmt_values(r[:3]),
                     fmt_values(r[bars - 3:bars])))
    finally:
        set_ctx(0, 0, 0, 0)  # the context is process-wide: leave the default

    # A cross-check anyone can read: where the 20-bar window is complete and
    # free of NaN, ma20 is the plain mean of the window.
    close2d = data.close.reshape(securities, bars)
    windows = np.lib.stride_tricks.sliding_window_view(close2d, 20, axis=1)
    plain = windows.mean(axis=2)  # NaN wherever the window holds a NaN
    got = results["ma20"].reshape(securities, bars)[:, 19:]
    ok = ~np.isnan(plain)
    print("\nma20 vs NumPy mean of complete windows: %d windows, "
          "max abs diff %.2e" % (ok.sum(), np.abs(got[ok] - plain[ok]).max()))

    # ... and the return since listing is last price over first price, minus 1.
    first = np.argmax(~np.isnan(close2d), axis=1)
    direct = close2d[:, -1] / close2d[np.arange(securities), first] - 1.0
    since = results["ret since listing"].reshape(securities, bars)[:, -1]
    ok = ~np.isnan(direct)
    print("ret since listing vs last/first price - 1: %d securities, "
          "max abs diff %.2e" % (ok.sum(), np.abs(since[ok] - direct[ok]).max()))
    factor_study(data, securities, bars)
    return results


# --- factor study ---------------------------------------------------------------

SECTORS = 10
LABEL_DELAY, LABEL_PERIODS = 1, 5
MIN_PAIRS = 20  # bars with fewer securities holding both the factor and the label are left out


def factor_study(data: Panel, securities: int, bars: int) -> dict[str, float]:
    """Mean rank IC of a few sector-neutralized factors against a forward return.

    Each factor is demeaned within a synthetic sector and ranked across securities
    (``neutralize``); the label is the return from the next bar's open to the close
    LABEL_PERIODS bars on (``fret``). The IC of a bar is the rank correlation of the two
    over the securities where both exist (``evaluation.rank_ic``); the table shows its mean
    over the bars with at least MIN_PAIRS such securities. The prices are random walks, so only the control
    row (the label itself) should stand out; consecutive bars share most of their windows
    and labels, so the small ICs of the others are far less significant than their
    number of bars suggests.

    Every series here is a 2-D array, one row per security, and the ``panel`` functions
    set the context for each call themselves.
    """
    rng = np.random.default_rng(SEED + 1)
    n = securities * bars
    close = data.grid(data.close)
    # Opening prices: the last close moved by a small overnight gap.
    open_ = np.empty(n)
    open_[1:] = data.close[:-1] * np.exp(rng.normal(0.0, 0.005, n - 1))
    open_ = data.grid(open_)
    open_[:, 0] = close[:, 0]  # no previous close on a security's first bar
    is_calc = np.isfinite(close).astype(np.float64)
    sector = rng.integers(0, SECTORS, securities).astype(np.float64)  # one per security
    growth = data.grid(data.growth)
    returns = growth - 1.0

    label = panel.fret(open_, close, is_calc, LABEL_DELAY, LABEL_PERIODS)

    # The market: the mean return of the bar over the securities, for every security.
    market = evaluation.cc_mean(returns)

    factors = {
        "momentum 20": panel.product(growth, 20) - 1.0,
        "reversal 5": -(panel.product(growth, 5) - 1.0),
        "close / ma20": close / panel.ma(close, 20),
        "sharpe 60": panel.sharpe(returns, 60, skip_nan=True),
        "beta 60": panel.beta(returns, market, 60, skip_nan=True),
        "control: label": label,
    }
    print("\nfactor study: %d sectors, label fret(delay=%d, periods=%d), "
          "IC = rank correlation per bar" % (SECTORS, LABEL_DELAY, LABEL_PERIODS))
    print("%-16s %8s %6s" % ("factor", "mean IC", "bars"))
    table = {}
    for name, values in factors.items():
        neutral = panel.neutralize(sector, values)
        ics = evaluation.rank_ic(neutral, label)
        pairs = (~(np.isnan(neutral) | np.isnan(label))).sum(axis=0)
        ics = ics[(pairs >= MIN_PAIRS) & np.isfinite(ics)]
        mean = float(ics.mean()) if ics.size else float("nan")
        table[name] = mean
        print("%-16s %8.4f %6d" % (name, mean, ics.size))
    return table


def main() -> None:
    run()


if __name__ == "__main__":
    main()
