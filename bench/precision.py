#!/usr/bin/env python3
"""float32 against float64 on price levels, and float64 against a two-pass computation.

    PYTHONPATH=python python3 bench/precision.py        # prints the README's Precision table

The running power sums of the variance, regression and moment functions are exact to their
order of arithmetic, but on un-centred data (prices near 100) the sums are large and their
difference small: float32 keeps few of the digits that matter. The panel: 50 lognormal price
series starting at 100, daily sigma 2%, 1500 bars (a second such panel for the two-series
functions), seeded. The float32 call gets the float64 panel rounded to float32, and its float64
counterpart computes on those same rounded values, so the figures are the arithmetic's alone.
The two-pass reference computes each window's mean first and sums the deviations from it.
The float32 columns are repeated on the same series as daily returns. Last, quieter panels (daily sigma 0.2%, 0.1%, 0.03%): how often float32 gives a standard
deviation of exactly 0.

Relative error |a - b| / |b| over full windows where b is finite and nonzero; a NaN (or
infinity) where b is finite counts as an infinite error.
"""

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from morvane_algo import panel

SECURITIES, BARS, SIGMA, SEED = 50, 1500, 0.02, 20240611
WINDOW, MOMENT_WINDOW = 60, 20


def prices(rng, sigma=SIGMA):
    return 100.0 * np.exp(np.cumsum(sigma * rng.standard_normal((SECURITIES, BARS)), axis=1))


def two_pass(name, x, y, n):
    """The function over every full window, deviations from the window's mean summed."""
    w = sliding_window_view(x, n, axis=1)
    dx = w - w.mean(axis=-1, keepdims=True)
    sxx = (dx * dx).sum(axis=-1)
    if name in ("cov", "corr2", "regbeta"):
        v = sliding_window_view(y, n, axis=1)
        dv = v - v.mean(axis=-1, keepdims=True)
        sxy, syy = (dx * dv).sum(axis=-1), (dv * dv).sum(axis=-1)
        if name == "regbeta":  # the first input on the second
            return sxy / syy
        return sxy / (n - 1) if name == "cov" else sxy / np.sqrt(sxx * syy)
    if name in ("slope", "corr"):
        t = np.arange(n) - (n - 1) / 2.0
        stx, stt = (dx * t).sum(axis=-1), (t * t).sum()
        return stx / stt if name == "slope" else stx / np.sqrt(stt * sxx)
    var = sxx / (n - 1)
    s = np.sqrt(var)
    if name == "var":
        return var
    if name == "stddev":
        return s
    if name == "zscore":
        return dx[..., -1] / s
    if name == "skewness":
        return n / ((n - 1) * (n - 2)) * (dx ** 3).sum(axis=-1) / s ** 3
    if name == "kurtosis":
        return (n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * (dx ** 4).sum(axis=-1) / var ** 2
                - 3 * (n - 1) ** 2 / ((n - 2) * (n - 3)))
    raise KeyError(name)


def relative_error(got, want):
    keep = np.isfinite(want) & (want != 0)
    got, want = got[keep].astype(np.float64), want[keep]
    err = np.abs(got - want) / np.abs(want)
    return np.where(np.isfinite(got), err, np.inf)


def percentiles(err):
    return np.percentile(err, 50), np.percentile(err, 99), err.max()


def fmt(v):
    return "inf" if not np.isfinite(v) else "%.1e" % v


FAMILIES = [
    ("variance", ["var", "stddev", "cov", "corr2"], WINDOW),
    ("regression", ["regbeta", "slope", "corr"], WINDOW),
    ("moments", ["zscore", "skewness", "kurtosis"], MOMENT_WINDOW),
]


def main():
    rng = np.random.default_rng(SEED)
    # float64 panels holding exactly the float32 values
    x = prices(rng).astype(np.float32).astype(np.float64)
    y = prices(rng).astype(np.float32).astype(np.float64)
    print("%d lognormal series from 100, daily sigma %g%%, %d bars; relative error over full windows"
          % (SECURITIES, 100 * SIGMA, BARS))
    print()
    # the same series as daily returns, the data float32 serves well
    rx = (x[:, 1:] / x[:, :-1] - 1).astype(np.float32).astype(np.float64)
    ry = (y[:, 1:] / y[:, :-1] - 1).astype(np.float32).astype(np.float64)
    print("| family | function | window | float32: median | float32: 99th pct | float32: max "
          "| float32 on returns: median | 99th pct | float64 vs two-pass: median | 99th pct | max |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for family, names, n in FAMILIES:
        for name in names:
            fn = getattr(panel, name)
            inputs = (x, y) if name in ("cov", "corr2", "regbeta") else (x,)
            wide = fn(*inputs, n)[:, n - 1:]
            narrow = fn(*inputs, n, dtype=np.float32)[:, n - 1:]
            f32 = percentiles(relative_error(narrow, wide))
            f64 = percentiles(relative_error(wide, two_pass(name, x, y, n)))
            returns = (rx, ry) if len(inputs) == 2 else (rx,)
            on_returns = percentiles(relative_error(fn(*returns, n, dtype=np.float32)[:, n - 1:],
                                                    fn(*returns, n)[:, n - 1:]))
            print("| %s | `%s` | %d | %s | %s | %s | %s | %s | %s | %s | %s |"
                  % ((family, name, n) + tuple(fmt(v) for v in f32 + on_returns[:2] + f64)))
    # Quieter series: the float32 sums cancel to a standard deviation of exactly 0.
    print()
    for sigma in (0.002, 0.001, 0.0003):
        quiet = prices(rng, sigma)
        narrow = panel.stddev(quiet, WINDOW, dtype=np.float32)[:, WINDOW - 1:]
        wide = panel.stddev(quiet.astype(np.float32), WINDOW, dtype=np.float64)[:, WINDOW - 1:]
        print("daily sigma %g%%: stddev(%d) exactly 0 in %.2f%% of windows in float32, %.2f%% in float64"
              % (100 * sigma, WINDOW, 100 * np.mean(narrow == 0), 100 * np.mean(wide == 0)))


if __name__ == "__main__":
    main()
