"""qlib's engine as a peer: a synthetic daily panel written in qlib's binary layout, and qlib's
Alpha158 computed from it. Shared by ``bench/bench_alpha158.py`` and ``tests/test_alpha158.py``.

The layout qlib's file provider reads:

* ``calendars/day.txt``: one date per line;
* ``instruments/all.txt``: ``<name>\\t<first date>\\t<last date>`` per security;
* ``features/<name>/<field>.day.bin``: float32, little-endian, the calendar index of the first
  value, then one value per day from there to the last date.

A security listed late has its file start on its listing day, so that qlib's series for it begins
there, as in qlib's own data; before that the panel holds NaN. Suspension days are NaN inside the
file.
"""

from __future__ import annotations

import dataclasses
import os
import warnings
from typing import Dict, List

import numpy as np

FIELDS = ("open", "high", "low", "close", "volume", "vwap")


@dataclasses.dataclass
class Panel:
    """float32 arrays of securities x days, NaN before a listing and on suspension days."""

    names: List[str]
    dates: np.ndarray  # datetime64[D]
    fields: Dict[str, np.ndarray]

    @property
    def shape(self):
        return self.fields["close"].shape


def make_panel(securities: int, days: int, seed: int = 0, listed_late: float = 0.2,
               suspended: float = 0.1, halted: float = 0.1) -> Panel:
    """Random-walk prices with consistent bars (low <= open, close <= high), volumes, a vwap
    between low and high; a fraction of the securities listed late (up to half the days in), a
    fraction with a suspension run (prices and volume NaN for 3 to 40 days), a fraction with a
    halt (6 to 70 days of one price and no volume, as data vendors carry a price over a
    suspension), and a few days of unchanged prices (ties of highs and lows)."""
    rng = np.random.default_rng(seed)
    shape = (securities, days)
    close = 20.0 * np.exp(rng.normal(0, 0.6, (securities, 1)) + np.cumsum(rng.normal(0, 0.02, shape), axis=1))
    prev = np.concatenate([close[:, :1], close[:, :-1]], axis=1)
    open_ = prev * np.exp(rng.normal(0, 0.005, shape))
    high = np.maximum(open_, close) * np.exp(np.abs(rng.normal(0, 0.01, shape)))
    low = np.minimum(open_, close) * np.exp(-np.abs(rng.normal(0, 0.01, shape)))
    volume = np.round(np.exp(rng.normal(13, 1, shape)), -2)
    vwap = low + (high - low) * rng.uniform(0.2, 0.8, shape)
    fields = {"open": open_, "high": high, "low": low, "close": close, "volume": volume, "vwap": vwap}
    fields = {k: np.round(v, 2) if k != "volume" else v for k, v in fields.items()}
    # a flat stretch now and then: equal highs, lows and closes
    flat = rng.random(shape) < 0.01
    for k in ("open", "high", "low", "close", "vwap"):
        a = fields[k]
        a[:, 1:][flat[:, 1:]] = fields["close"][:, :-1][flat[:, 1:]]
    for s in range(securities):
        if rng.random() < halted and days > 10:
            a = int(rng.integers(1, days - 3))
            b = min(days, a + int(rng.integers(6, 71)))
            for k in ("open", "high", "low", "close", "vwap"):
                fields[k][s, a:b] = fields["close"][s, a - 1]
            fields["volume"][s, a:b] = 0
    mask = np.zeros(shape, bool)
    for s in range(securities):
        if rng.random() < listed_late:
            mask[s, : rng.integers(1, max(2, days // 2))] = True
        if rng.random() < suspended and days > 10:
            a = rng.integers(0, days - 3)
            mask[s, a : a + rng.integers(3, 41)] = True
    out = {}
    for k, v in fields.items():
        v = v.astype(np.float32)
        v[mask] = np.nan
        out[k] = v
    names = ["SH%06d" % (600000 + s) for s in range(securities)]
    dates = np.datetime64("2010-01-04") + np.arange(days)
    return Panel(names, dates, out)


def write_provider(root: str, panel: Panel) -> None:
    """Writes the panel in qlib's binary layout under `root` (see the module's doc)."""
    os.makedirs(os.path.join(root, "calendars"), exist_ok=True)
    os.makedirs(os.path.join(root, "instruments"), exist_ok=True)
    dates = [str(d) for d in panel.dates]
    with open(os.path.join(root, "calendars", "day.txt"), "w") as f:
        f.write("\n".join(dates) + "\n")
    close = panel.fields["close"]
    lines = []
    for s, name in enumerate(panel.names):
        valid = np.flatnonzero(~np.isnan(close[s]))
        first = int(valid[0]) if valid.size else 0
        lines.append("%s\t%s\t%s" % (name, dates[first], dates[-1]))
        folder = os.path.join(root, "features", name.lower())
        os.makedirs(folder, exist_ok=True)
        for field in FIELDS:
            values = panel.fields[field][s, first:]
            data = np.concatenate([np.array([first], "<f4"), values.astype("<f4")])
            data.tofile(os.path.join(folder, field + ".day.bin"))
    with open(os.path.join(root, "instruments", "all.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def alpha158_config():
    """(expressions, names) of qlib's Alpha158 with its default configuration."""
    from qlib.contrib.data.loader import Alpha158DL

    return Alpha158DL.get_feature_config()


_initialised = None


def init(root: str) -> None:
    """qlib on the provider at `root`, one process (kernels=1), no cache."""
    global _initialised
    if _initialised == root:
        return
    import logging

    import qlib

    qlib.init(provider_uri=root, region="cn", kernels=1, expression_cache=None, dataset_cache=None,
              logging_level=logging.WARNING)
    _initialised = root


def qlib_alpha158(root: str, panel: Panel, fields=None, names=None):
    """qlib's Alpha158 of the provider at `root` through ``D.features``: a DataFrame indexed by
    (datetime, instrument), one float column per feature in the loader's order (columns named
    by feature). `fields`/`names` select some features."""
    from qlib.data import D

    init(root)
    if fields is None:
        fields, names = alpha158_config()
    frame = D.features(D.instruments("all"), list(fields), start_time=str(panel.dates[0]),
                       end_time=str(panel.dates[-1]), freq="day")
    frame.columns = list(names)
    return frame.swaplevel().sort_index()


# Where qlib departs from the textbook on windows of equal values (pandas' running sums leave a
# residue in their standard deviation): the series whose rolling std each family takes.
ONE_VALUE_SERIES = {
    "STD": lambda f: f["close"],
    "VSTD": lambda f: f["volume"],
    "WVMA": lambda f: np.abs(f["close"] / np.concatenate([f["close"][:, :1] * np.nan, f["close"][:, :-1]], axis=1)
                             - 1) * f["volume"],
}


def window_of_one_value(data, index, series, n):
    """Per (datetime, instrument) row of `index`: whether the window of n days of `series` (a
    panel of `data`'s shape) holds at least 2 finite values, all equal."""
    series = np.asarray(series, np.float64)
    series = np.where(np.isfinite(series), series, np.nan)
    padded = np.concatenate([np.full((series.shape[0], n - 1), np.nan), series], axis=1)
    windows = np.lib.stride_tricks.sliding_window_view(padded, n, axis=1)
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore")  # windows of NaN only
        one = (np.nanmax(windows, axis=2) == np.nanmin(windows, axis=2)) & ((~np.isnan(windows)).sum(axis=2) >= 2)
    days = {d: i for i, d in enumerate(data.dates)}
    rows = {s: i for i, s in enumerate(data.names)}
    return np.array([one[rows[inst], days[np.datetime64(day, "D")]] for day, inst in index])
