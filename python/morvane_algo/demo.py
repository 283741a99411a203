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

from morvane_algo import (SKIP_NAN, backfill, barslast, count, count_nans, ma, panel,
                          product, ref, scan_add, set_ctx)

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
        Factor("close 5 bars ago", lambda r, p: ref(r, p.close, 5)),
        Factor("close filled", lambda r, p: backfill(r, p.close)),
        Factor("gaps in 20 bars", lambda r, p: count_nans(r, p.close, 20)),
        Factor("up bars in 20", lambda r, p: count(r, p.growth > 1, 20)),
        Factor("bars since up", lambda r, p: barslast(r, p.growth > 1)),
        Factor("sum of up moves",
               lambda r, p: scan_add(r, p.growth - 1, p.growth > 1)),
        PanelFactor("ma5 crosses ma20", golden_cross),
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
    return results


def main() -> None:
    run()


if __name__ == "__main__":
    main()
