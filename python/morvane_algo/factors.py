"""Factor sets over panels: :func:`alpha158`, qlib's Alpha158.

DRAFT: the features on ``panel`` functions and NumPy.
"""

from __future__ import annotations

import sys
from typing import Any, Dict, List, Optional, Tuple

import numpy as np

from . import panel

__all__ = ["alpha158", "ALPHA158_NAMES", "ALPHA158_WINDOWS", "to_long"]

#: The rolling windows of Alpha158's default configuration.
ALPHA158_WINDOWS = (5, 10, 20, 30, 60)

_KBAR = ("KMID", "KLEN", "KMID2", "KUP", "KUP2", "KLOW", "KLOW2", "KSFT", "KSFT2")
_PRICE = ("OPEN0", "HIGH0", "LOW0", "VWAP0")
_ROLLING = ("ROC", "MA", "STD", "BETA", "RSQR", "RESI", "MAX", "MIN", "QTLU", "QTLD", "RANK", "RSV",
            "IMAX", "IMIN", "IMXD", "CORR", "CORD", "CNTP", "CNTN", "CNTD", "SUMP", "SUMN", "SUMD",
            "VMA", "VSTD", "WVMA", "VSUMP", "VSUMN", "VSUMD")

#: The 158 feature names in qlib's order.
ALPHA158_NAMES: Tuple[str, ...] = _KBAR + _PRICE + tuple(
    "%s%d" % (f, n) for f in _ROLLING for n in ALPHA158_WINDOWS)

_INPUTS = ("open", "high", "low", "close", "volume", "vwap")
_EPS = 1e-12
#: qlib blanks a correlation (an R²) where a rolling standard deviation is within this of 0.
_STD_ATOL = 2e-05


def _pw(name: str, *args: Any) -> np.ndarray:
    return getattr(panel, name)(*args, min_count=1)


def _shift(x: np.ndarray, k: int) -> np.ndarray:
    out = np.full_like(x, np.nan)
    out[:, k:] = x[:, :-k]
    return out


def _idx_extreme(x: np.ndarray, n: int, first: np.ndarray, highest: bool) -> np.ndarray:
    S, T = x.shape
    out = np.full_like(x, np.nan)
    for s in range(S):
        for i in range(T):
            w0 = max(i - n + 1, first[s])
            if w0 > i:
                continue
            w = x[s, w0 : i + 1]
            if np.isnan(w).all():
                continue
            out[s, i] = (np.nanargmax(w) if highest else np.nanargmin(w)) + 1
    return out


def _pct_rank(x: np.ndarray, n: int) -> np.ndarray:
    S, T = x.shape
    out = np.full_like(x, np.nan)
    for s in range(S):
        for i in range(T):
            v = x[s, i]
            if np.isnan(v):
                continue
            w = x[s, max(0, i - n + 1) : i + 1]
            w = w[~np.isnan(w)]
            out[s, i] = ((w < v).sum() + ((w == v).sum() + 1) / 2) / w.size
    return out


def _first_valid(close: np.ndarray) -> np.ndarray:
    valid = ~np.isnan(close)
    first = valid.argmax(axis=1)
    first[~valid.any(axis=1)] = close.shape[1]
    return first


def _arrays(named: Dict[str, Any], dtype: Any):
    pd = sys.modules.get("pandas")
    ref = named["close"]
    frame = pd is not None and isinstance(ref, pd.DataFrame)
    arrays = {}
    for k, v in named.items():
        if frame:
            if not isinstance(v, pd.DataFrame):
                raise TypeError("alpha158: pass every input as a DataFrame, or every input as an array")
            if not (v.index.equals(ref.index) and v.columns.equals(ref.columns)):
                raise ValueError("alpha158: input '%s' has another index or other columns than 'close'; align "
                                 "the frames first" % k)
            v = v.to_numpy().T
        else:
            v = np.asarray(v)
        arrays[k] = v
    shape = arrays["close"].shape
    for k, v in arrays.items():
        if v.shape != shape:
            raise ValueError("alpha158: input '%s' has shape %s, 'close' %s" % (k, v.shape, shape))
    if dtype is None:
        dtype = np.float32 if all(v.dtype == np.float32 for v in arrays.values()) else np.float64
    dtype = np.dtype(dtype)
    squeeze = len(shape) == 1
    arrays = {k: np.ascontiguousarray(np.atleast_2d(v), dtype=dtype) for k, v in arrays.items()}
    return arrays, (ref if frame else None), squeeze


def alpha158(open: Any, high: Any, low: Any, close: Any, volume: Any, vwap: Any, *,
             dtype: Any = None) -> Dict[str, Any]:
    named = {"open": open, "high": high, "low": low, "close": close, "volume": volume, "vwap": vwap}
    a, frame, squeeze = _arrays(named, dtype)
    o, h, l, c, v, vw = (a[k] for k in _INPUTS)
    out: Dict[str, np.ndarray] = {}
    with np.errstate(all="ignore"):
        rng = h - l + _EPS
        up = np.maximum(o, c)
        down = np.minimum(o, c)
        out["KMID"] = (c - o) / o
        out["KLEN"] = (h - l) / o
        out["KMID2"] = (c - o) / rng
        out["KUP"] = (h - up) / o
        out["KUP2"] = (h - up) / rng
        out["KLOW"] = (down - l) / o
        out["KLOW2"] = (down - l) / rng
        out["KSFT"] = (2 * c - h - l) / o
        out["KSFT2"] = (2 * c - h - l) / rng
        out["OPEN0"] = o / c
        out["HIGH0"] = h / c
        out["LOW0"] = l / c
        out["VWAP0"] = vw / c

        first = _first_valid(c)
        listed = np.arange(c.shape[1])[None, :] >= first[:, None]
        prev = _shift(c, 1)
        d = c - prev
        ret = c / prev
        logv = np.log(v + 1)
        vret = np.log(v / _shift(v, 1) + 1)
        upday = np.where(listed, (c > prev).astype(c.dtype), np.nan)
        downday = np.where(listed, (c < prev).astype(c.dtype), np.nan)
        gain = np.maximum(d, 0)
        loss = np.maximum(-d, 0)
        move = np.abs(d)
        vd = v - _shift(v, 1)
        vgain = np.maximum(vd, 0)
        vloss = np.maximum(-vd, 0)
        vmove = np.abs(vd)
        wv = np.abs(ret - 1) * v
        rolling: Dict[str, List[np.ndarray]] = {k: [] for k in _ROLLING}
        for n in ALPHA158_WINDOWS:
            R = rolling
            R["ROC"].append(_shift(c, n) / c)
            R["MA"].append(_pw("ma", c, n) / c)
            std = _pw("stddev", c, n)
            R["STD"].append(std / c)
            R["BETA"].append(_pw("slope", c, n) / c)
            rsq = _pw("corr", c, n) ** 2
            rsq[np.abs(std) <= _STD_ATOL] = np.nan
            R["RSQR"].append(rsq)
            t = np.broadcast_to(np.arange(c.shape[1], dtype=c.dtype), c.shape)
            R["RESI"].append(_pw("regresi", c, np.ascontiguousarray(t), n) / c)
            hi = _pw("hhv", h, n)
            lo = _pw("llv", l, n)
            R["MAX"].append(hi / c)
            R["MIN"].append(lo / c)
            R["QTLU"].append(_pw("quantile", c, n, 0.8) / c)
            R["QTLD"].append(_pw("quantile", c, n, 0.2) / c)
            R["RANK"].append(_pct_rank(c, n))
            R["RSV"].append((c - lo) / (hi - lo + _EPS))
            imax = _idx_extreme(h, n, first, True)
            imin = _idx_extreme(l, n, first, False)
            R["IMAX"].append(imax / n)
            R["IMIN"].append(imin / n)
            R["IMXD"].append((imax - imin) / n)
            corr = _pw("corr2", c, logv, n)
            corr[(np.abs(std) <= _STD_ATOL) | (np.abs(_pw("stddev", logv, n)) <= _STD_ATOL)] = np.nan
            R["CORR"].append(corr)
            cord = _pw("corr2", ret, vret, n)
            cord[(np.abs(_pw("stddev", ret, n)) <= _STD_ATOL) | (np.abs(_pw("stddev", vret, n)) <= _STD_ATOL)] = np.nan
            R["CORD"].append(cord)
            cntp = _pw("ma", upday, n)
            cntn = _pw("ma", downday, n)
            R["CNTP"].append(cntp)
            R["CNTN"].append(cntn)
            R["CNTD"].append(cntp - cntn)
            sp = _pw("sum", gain, n)
            sn = _pw("sum", loss, n)
            sa = _pw("sum", move, n) + _EPS
            R["SUMP"].append(sp / sa)
            R["SUMN"].append(sn / sa)
            R["SUMD"].append((sp - sn) / sa)
            R["VMA"].append(_pw("ma", v, n) / (v + _EPS))
            R["VSTD"].append(_pw("stddev", v, n) / (v + _EPS))
            R["WVMA"].append(_pw("stddev", wv, n) / (_pw("ma", wv, n) + _EPS))
            sp = _pw("sum", vgain, n)
            sn = _pw("sum", vloss, n)
            sa = _pw("sum", vmove, n) + _EPS
            R["VSUMP"].append(sp / sa)
            R["VSUMN"].append(sn / sa)
            R["VSUMD"].append((sp - sn) / sa)
    for k in _ROLLING:
        for n, x in zip(ALPHA158_WINDOWS, rolling[k]):
            out["%s%d" % (k, n)] = x
    out = {k: out[k].astype(c.dtype, copy=False) for k in ALPHA158_NAMES}
    if frame is not None:
        pd = sys.modules["pandas"]
        return {k: pd.DataFrame(x.T, index=frame.index, columns=frame.columns, copy=False) for k, x in out.items()}
    if squeeze:
        return {k: x[0] for k, x in out.items()}
    return out


def to_long(features: Dict[str, Any], index: Any = None, columns: Any = None):
    """qlib's long layout: a DataFrame indexed by (datetime, instrument), one column per feature."""
    import pandas as pd

    names = list(features)
    first = features[names[0]]
    if isinstance(first, pd.DataFrame):
        index, columns = first.index, first.columns
        values = [features[k].to_numpy() for k in names]
    else:
        S, T = np.shape(first)
        index = pd.RangeIndex(T) if index is None else index
        columns = pd.RangeIndex(S) if columns is None else columns
        values = [np.asarray(features[k]).T for k in names]
    rows = pd.MultiIndex.from_product([index, columns], names=["datetime", "instrument"])
    data = np.empty((len(rows), len(names)), dtype=np.result_type(*[x.dtype for x in values]))
    for j, x in enumerate(values):
        data[:, j] = x.reshape(-1)
    frame = pd.DataFrame(data, index=rows, columns=names, copy=False)
    return frame.dropna(how="all")
