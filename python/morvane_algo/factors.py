"""Factor sets over panels: :func:`alpha158`, qlib's Alpha158 (the 158 features of
``qlib.contrib.data.loader.Alpha158DL.get_feature_config()`` with its default configuration).

The features are computed by the fused kernels of the module ``_factors``: per window, a few
passes over each security's series, each writing a group of features straight into the result
(the trend group ROC … RESI, the extremes MAX … IMXD, QTLU QTLD RANK, the moves CNTP … SUMD and
VSUMP … VSUMD, VMA VSTD WVMA, CORR, CORD), on the worker pool; the series the correlations take
(``log(volume + 1)``, the daily ratios) are made once. Every window is qlib's, pandas'
``rolling(n, min_periods=1)``: the last n days with their NaN left out, a value wherever one of
them holds one (the positions window of ``morvane_algo``). Definitions, as qlib has them:

* ``KMID = (close - open) / open``, ``KLEN = (high - low) / open``, ``KMID2 = (close - open) /
  (high - low + 1e-12)``, ``KUP = (high - max(open, close)) / open``, ``KUP2`` the same over
  ``high - low + 1e-12``, ``KLOW = (min(open, close) - low) / open``, ``KLOW2``, ``KSFT = (2 close
  - high - low) / open``, ``KSFT2``; ``OPEN0``, ``HIGH0``, ``LOW0``, ``VWAP0``: the price over close.
* For each window n of 5, 10, 20, 30, 60: ``ROCn = close[t - n] / close``; ``MAn``, ``STDn`` (divisor
  m - 1), ``BETAn`` (the slope of close on the window's positions), ``RESIn`` (the current close
  less its fitted value on that line), ``MAXn`` (of high), ``MINn`` (of low), ``QTLUn``, ``QTLDn``
  (the 0.8 and 0.2 quantiles), each over close; ``RSQRn``, the R² of that line; ``RANKn``, the
  percentile rank of the current close in its window, ties averaged (pandas' ``rank(pct=True)``);
  ``RSVn = (close - MIN) / (MAX - MIN + 1e-12)`` (unscaled MAX, MIN); ``IMAXn``, ``IMINn``: the day
  of the window's highest high (lowest low), counted from 1 at the window's first day, over n;
  ``IMXDn = (IdxMax - IdxMin) / n``; ``CORRn``: the correlation of close and ``log(volume + 1)``;
  ``CORDn``: of ``close / close[t-1]`` and ``log(volume / volume[t-1] + 1)``; ``CNTPn``, ``CNTNn``:
  the share of the window's days with close above (below) the day before, ``CNTDn`` their
  difference; ``SUMPn``, ``SUMNn``: the sums of the rises (falls) of close over the sum of its
  absolute moves + 1e-12, ``SUMDn`` their difference over it; ``VMAn``, ``VSTDn``: mean and standard
  deviation of volume over ``volume + 1e-12``; ``WVMAn``: the standard deviation over the mean +
  1e-12 of ``|close / close[t-1] - 1| volume``; ``VSUMPn``, ``VSUMNn``, ``VSUMDn``: as SUMP… of volume.
* The correlations (CORR, CORD) and RSQR are NaN where the rolling standard deviation of either
  series (of close for RSQR), each over its own valid values, is within qlib's 2e-05 of 0.
* A security's series starts at its first valid value: windows counting days (IMAX, IMIN, CNTP,
  CNTN) reach no further back, as qlib's series of a security begins on its listing day. Days
  before it are NaN in every feature; a suspension day inside is NaN in the prices, and counts as
  a day of neither kind in CNTP and CNTN.

Departures from qlib, where qlib is plainly wrong:

* IMAX, IMIN (and IMXD): qlib takes ``argmax`` over the window with its NaN, which reports the
  first NaN day as the highest (lowest) one whenever a suspension day is in the window (on highs
  1, 3, NaN, 2 with window 3 it gives day 3 at the third position and day 2 at the fourth, the
  NaN both times). Here NaN days take no part: the day of the first highest high among the
  window's valid values (of tied highs the first counts, as with qlib), NaN for a window without
  one (as with qlib).
* STD, VSTD, WVMA on a window of equal values (a halt: one price carried over, no volume): the
  standard deviation is 0 (and the mean that value). pandas' running sums leave the residue of
  the values that left the window: qlib gives STD5 of about 1e-9 there, and over 20 days of
  zero volume a standard deviation of 0.04, so VSTD20 of 4e10 (over volume + 1e-12) and WVMA of
  1e9. The windows' sums here are running sums in double too (of the values less the series'
  first value), and a window whose values all equal the latest run of equal values takes 0, as
  pandas means to.

Infinite values (a ratio over a day of zero volume) take no part in a window, as pandas' rolling
windows read them as NaN.

Where the inputs are float32 (as qlib's data are), the element-wise series qlib's expressions
build before a window (the daily ratios, ``log(volume + 1)``, WVMA's weighted moves) are computed
in float32 as qlib computes them, then widened: the correlations of such series depend on those
roundings. Everything else is computed in the call's type. Results then agree with qlib's engine
to 1e-5 relative at every position outside the departures (``tests/test_alpha158.py``).
"""

from __future__ import annotations

import mmap
import sys
import time
from typing import Any, Dict, Optional, Tuple

import numpy as np

from ._native import sibling_module
from ._context import context

__all__ = ["alpha158", "ALPHA158_NAMES", "ALPHA158_WINDOWS", "to_long"]


_factors = sibling_module("_factors")

#: The rolling windows of Alpha158's default configuration.
ALPHA158_WINDOWS = (5, 10, 20, 30, 60)

_KBAR = ("KMID", "KLEN", "KMID2", "KUP", "KUP2", "KLOW", "KLOW2", "KSFT", "KSFT2", "OPEN0", "HIGH0", "LOW0",
         "VWAP0")
_ROLLING = ("ROC", "MA", "STD", "BETA", "RSQR", "RESI", "MAX", "MIN", "QTLU", "QTLD", "RANK", "RSV",
            "IMAX", "IMIN", "IMXD", "CORR", "CORD", "CNTP", "CNTN", "CNTD", "SUMP", "SUMN", "SUMD",
            "VMA", "VSTD", "WVMA", "VSUMP", "VSUMN", "VSUMD")

#: The 158 feature names in qlib's order.
ALPHA158_NAMES: Tuple[str, ...] = _KBAR + tuple("%s%d" % (f, n) for f in _ROLLING for n in ALPHA158_WINDOWS)

# The results of a window, in the order they lie in memory: the fused kernels write theirs
# stacked, one after the other.
_MOVES = ("CNTP", "CNTN", "CNTD", "SUMP", "SUMN", "SUMD")
_VMOVES = ("VSUMP", "VSUMN", "VSUMD")
_EXTREMES = ("MAX", "MIN", "RSV", "IMAX", "IMIN", "IMXD")
_ORDER = ("QTLU", "QTLD", "RANK")
_TREND = ("ROC", "MA", "STD", "BETA", "RSQR", "RESI")
_VOLUME = ("VMA", "VSTD", "WVMA")
_PER_WINDOW = _TREND + _MOVES + _VMOVES + _EXTREMES + _ORDER + _VOLUME + ("CORR", "CORD")
assert sorted(_PER_WINDOW) == sorted(_ROLLING)

_EPS = 1e-12


def _arrays(named: Dict[str, Any], dtype: Any):
    """The inputs as C-contiguous (securities x time) arrays of the call's type; the frame
    whose index and columns the results take (or None); whether the inputs were 1-D."""
    pd = sys.modules.get("pandas")
    ref = named["close"]
    frame = pd is not None and isinstance(ref, pd.DataFrame)
    arrays = {}
    for k, v in named.items():
        if frame:
            if not isinstance(v, pd.DataFrame):
                raise TypeError("alpha158: pass every input as a DataFrame, or every input as an array")
            if not (v.index.equals(ref.index) and v.columns.equals(ref.columns)):
                raise ValueError("alpha158: input '%s' has another index or other columns than 'close'; "
                                 "align the frames first" % k)
            v = v.to_numpy(dtype=np.float64 if not all(isinstance(t, np.dtype) for t in v.dtypes) else None,
                           na_value=np.nan if not all(isinstance(t, np.dtype) for t in v.dtypes) else None).T
        else:
            v = np.asarray(v)
        if v.dtype.kind not in "fiub" or (v.dtype.kind == "f" and v.dtype.itemsize > 8):
            raise TypeError("alpha158: input '%s' holds %s; pass numbers" % (k, v.dtype))
        if v.ndim not in (1, 2):
            raise ValueError("alpha158: input '%s' has %d dimensions; pass a panel (securities x time) or "
                             "one series" % (k, v.ndim))
        arrays[k] = v
    shape = arrays["close"].shape
    for k, v in arrays.items():
        if v.shape != shape:
            raise ValueError("alpha158: input '%s' has shape %s, but 'close' has shape %s" % (k, v.shape, shape))
    if dtype is None:
        single = all(v.dtype.kind == "f" and v.dtype.itemsize <= 4 for v in arrays.values())
        dtype = np.float32 if single else np.float64
    dtype = np.dtype(dtype)
    if dtype not in (np.dtype(np.float32), np.dtype(np.float64)):
        raise TypeError("alpha158: dtype=%s is not a type it computes in; pass float32 or float64" % dtype)
    # the type of the element-wise series qlib's expressions build (daily ratios, log volume): its
    # data's own, float32, where the inputs are float32
    narrow = np.dtype(np.float32) if all(v.dtype == np.float32 for v in arrays.values()) else dtype
    # inputs of another type (or layout) are converted into one block of fresh memory
    convert = [k for k, v in arrays.items() if not (v.dtype == dtype and v.flags.c_contiguous and v.flags.aligned)]
    copies = _fresh((len(convert),) + (shape if len(shape) == 2 else (1,) + shape), dtype) if convert else None
    for j, k in enumerate(convert):
        np.copyto(copies[j], np.atleast_2d(arrays[k]), casting="unsafe")
        arrays[k] = copies[j]
    arrays = {k: np.atleast_2d(v) for k, v in arrays.items()}
    return arrays, (ref if frame else None), len(shape) == 1, narrow


def alpha158(open: Any, high: Any, low: Any, close: Any, volume: Any, vwap: Any, *,
             dtype: Any = None) -> Dict[str, Any]:
    """qlib's Alpha158 features of a panel, by name in qlib's order (see the module's doc).

    The inputs are panels of one shape: 2-D arrays of securities x time (one row per security),
    or DataFrames of time x securities with equal indexes and columns, or 1-D series of one
    security. The results have the inputs' layout: arrays of the panel's shape, or DataFrames
    with the inputs' index and columns. They are views of one block of memory holding the 158.

    ``dtype``: the type the features are computed in and returned, float32 or float64; None
    (the default) is float32 when every input is float32, float64 otherwise. On price levels
    the rolling standard deviations and regressions keep few digits in float32: pass
    ``dtype=np.float64`` for float32 prices (qlib's engine computes its rolling statistics in
    float64).
    """
    named = {"open": open, "high": high, "low": low, "close": close, "volume": volume, "vwap": vwap}
    return _alpha158(named, dtype)


#: The features by the step that computes them (``bench/bench_alpha158.py`` times each), by family.
_GROUPS = {
    "k-bar, price": ("KMID", "KLEN", "KUP", "KLOW", "KSFT", "OPEN", "HIGH", "LOW", "VWAP"),
    "ROC MA STD BETA RSQR RESI": _TREND, "MAX MIN RSV IMAX IMIN IMXD": _EXTREMES, "QTLU QTLD RANK": _ORDER,
    "CORR": ("CORR",), "CORD": ("CORD",), "CNTP CNTN CNTD SUMP SUMN SUMD": _MOVES, "VSUMP VSUMN VSUMD": _VMOVES,
    "VMA VSTD WVMA": _VOLUME,
}


def _alpha158(named: Dict[str, Any], dtype: Any, clock: Optional[Dict[str, float]] = None) -> Dict[str, Any]:
    """alpha158; `clock`, when given, receives the CPU seconds each group of ``_GROUPS`` took."""
    a, frame, one_series, narrow = _arrays(named, dtype)
    o, h, l, c, v, vw = (a[k] for k in ("open", "high", "low", "close", "volume", "vwap"))
    securities, steps = c.shape
    block = _fresh((len(ALPHA158_NAMES), securities, steps), c.dtype)
    slot = {name: block[j] for j, name in enumerate(_KBAR)}
    k = len(_KBAR)
    for n in ALPHA158_WINDOWS:
        for name in _PER_WINDOW:
            slot["%s%d" % (name, n)] = block[k]
            k += 1
    if steps and securities:
        with np.errstate(all="ignore"), context(start=0, end=0, groups=securities, flags=0):
            _compute(block.reshape(-1), slot, o, h, l, c, v, vw, narrow, _Clock(clock))
    out = {name: slot[name] for name in ALPHA158_NAMES}
    if frame is not None:
        pd = sys.modules["pandas"]
        return {name: pd.DataFrame(x.T, index=frame.index, columns=frame.columns, copy=False) for name, x in out.items()}
    if one_series:
        return {name: x[0] for name, x in out.items()}
    return out


#: Linux's advice to fault a mapping's pages in at once, writable (since Linux 5.14).
_MADV_POPULATE_WRITE = 23
#: Result blocks from this size on are mapped and faulted in at once where the system can.
_POPULATE_FROM = 64 << 20


def _fresh(shape: Tuple[int, ...], dtype: np.dtype) -> np.ndarray:
    """Memory for the results (and the panels a call makes). The 158 results are most of what a
    call writes, and faulting their pages in one by one as the kernels first write them cost more
    than the computation on a virtual machine (2.5 GB: 2.5 to 6.7 s of CPU from np.empty here,
    against 0.7 s for an anonymous mapping populated by one madvise call). Elsewhere, np.empty."""
    nbytes = int(np.prod(shape)) * dtype.itemsize
    if nbytes >= _POPULATE_FROM and sys.platform.startswith("linux") and hasattr(mmap, "MAP_ANONYMOUS"):
        try:
            memory = mmap.mmap(-1, nbytes, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
            block = np.frombuffer(memory, dtype=dtype).reshape(shape)  # the array keeps the map alive
        except (OSError, ValueError, TypeError):
            block = None
        if block is not None:
            try:
                memory.madvise(_MADV_POPULATE_WRITE)
            except (OSError, ValueError, AttributeError):
                pass  # an older kernel (or interpreter): the pages come as they are first written
            return block
    return np.empty(shape, dtype=dtype)


class _Clock:
    """Adds the CPU time of the process since its last tick to a group; nothing without a record
    to add to."""

    def __init__(self, record: Optional[Dict[str, float]]) -> None:
        self.record = record
        self.last = time.process_time() if record is not None else 0.0

    def tick(self, group: str) -> None:
        if self.record is not None:
            now = time.process_time()
            self.record[group] = self.record.get(group, 0.0) + now - self.last
            self.last = now


def _compute(memory, slot, o, h, l, c, v, vw, narrow, clock) -> None:
    """Every feature into its slot; `memory` is the block of all slots, flat. The element-wise
    series are computed in `narrow`, the inputs' own type (as qlib's expressions compute them on
    its float32 data), then widened to the call's."""
    F = _factors
    flat = lambda x: x.reshape(-1)  # noqa: E731  views of the C-contiguous panels
    size = c.size
    base = memory.__array_interface__["data"][0]

    def stacked(first: str, count: int) -> np.ndarray:
        """`count` consecutive slots from `first`'s, flat, as a fused kernel writes them."""
        at = (slot[first].__array_interface__["data"][0] - base) // memory.itemsize
        return memory[at : at + count * size]

    F.a158_kbar(stacked("KMID", len(_KBAR)), flat(o), flat(h), flat(l), flat(c), flat(vw))
    clock.tick("k-bar, price")

    # the series the correlations and WVMA take, made once for every window, in `narrow`
    wide = c.dtype
    log_volume, ratio, volume_ratio, weighted = _fresh((4,) + c.shape, wide)
    same = narrow == wide
    cn = c if same else c.astype(narrow)
    vn = v if same else v.astype(narrow)
    one = narrow.type(1)
    work = ratio if same else np.empty_like(cn)
    moves = weighted if same else np.empty_like(cn)
    np.add(vn, one, out=moves)  # log(volume + 1)
    np.log(moves, out=moves)
    np.copyto(log_volume, moves)
    clock.tick("CORR")
    work[:, 0] = np.nan  # close / close the day before
    np.divide(cn[:, 1:], cn[:, :-1], out=work[:, 1:])
    np.subtract(work, one, out=moves)  # |close / close the day before - 1| * volume
    np.abs(moves, out=moves)
    np.multiply(moves, vn, out=moves)
    np.copyto(weighted, moves)
    np.copyto(ratio, work)
    clock.tick("VMA VSTD WVMA")
    work = volume_ratio if same else work  # log(volume / volume the day before + 1)
    work[:, 0] = np.nan
    np.divide(vn[:, 1:], vn[:, :-1], out=work[:, 1:])
    np.add(work, one, out=work)
    np.log(work, out=work)
    np.copyto(volume_ratio, work)
    del cn, vn, work, moves
    clock.tick("CORD")

    for n in ALPHA158_WINDOWS:
        F.a158_trend(stacked("ROC%d" % n, 6), flat(c), n)
        clock.tick("ROC MA STD BETA RSQR RESI")
        F.a158_extremes(stacked("MAX%d" % n, len(_EXTREMES)), flat(h), flat(l), flat(c), n)
        clock.tick("MAX MIN RSV IMAX IMIN IMXD")
        F.a158_order(stacked("QTLU%d" % n, len(_ORDER)), flat(c), n)
        clock.tick("QTLU QTLD RANK")
        F.a158_corr(flat(slot["CORR%d" % n]), flat(c), flat(log_volume), n)
        clock.tick("CORR")
        F.a158_corr(flat(slot["CORD%d" % n]), flat(ratio), flat(volume_ratio), n)
        clock.tick("CORD")
        F.a158_moves(stacked("CNTP%d" % n, len(_MOVES)), flat(c), n)
        clock.tick("CNTP CNTN CNTD SUMP SUMN SUMD")
        F.a158_moves(stacked("VSUMP%d" % n, len(_VMOVES)), flat(v), n)
        clock.tick("VSUMP VSUMN VSUMD")
        F.a158_volume(stacked("VMA%d" % n, 3), flat(v), flat(weighted), n)
        clock.tick("VMA VSTD WVMA")


def to_long(features: Dict[str, Any], index: Any = None, columns: Any = None):
    """qlib's long layout of :func:`alpha158`'s results: a DataFrame indexed by (datetime,
    instrument), dates first, one column per feature in the dict's order. Arrays of securities x
    time take `index` (the dates; 0, 1, … when None) and `columns` (the securities); frames bring
    theirs. Rows where every feature is NaN (the days before a security's first value) are left
    out, as qlib's engine has no row there."""
    import pandas as pd

    names = list(features)
    first = features[names[0]]
    if isinstance(first, pd.DataFrame):
        index, columns = first.index, first.columns
        values = [features[k].to_numpy().T for k in names]
    else:
        values = [np.atleast_2d(np.asarray(features[k])) for k in names]
        securities, steps = values[0].shape
        index = pd.RangeIndex(steps) if index is None else pd.Index(index)
        columns = pd.RangeIndex(securities) if columns is None else pd.Index(columns)
    securities, steps = values[0].shape
    rows = pd.MultiIndex.from_product([index, columns], names=["datetime", "instrument"])
    data = np.empty((steps * securities, len(names)), dtype=np.result_type(*[x.dtype for x in values]))
    for j, x in enumerate(values):
        data[:, j].reshape(steps, securities)[:] = x.T
    keep = ~np.isnan(data).all(axis=1)
    return pd.DataFrame(data[keep], index=rows[keep], columns=names, copy=False)
