"""Straightforward Python models of the order-statistic, entropy, extreme and drawdown kernels.

Each works window by window as the functions are described (copy the window, sort it stably,
walk it), on NumPy scalars of the array's own element type, so the results are expected to
match the extension bit for bit, float32 included.
"""

import math

import numpy as np

from reference import SKIP_NAN, STRICT, _run_blocks, _valid


def _fixed_window(x, i, n):
    return range(max(i - n + 1, 0), i + 1)


def _quantile_block(q):
    def block(x, out, n, s, e, flags):
        t = x.dtype.type
        for i in range(s, e):
            if not _valid(x[i]):
                continue
            h = max(i - n + 1, 0)
            vals = [x[k] for k in range(h, i + 1) if _valid(x[k])]
            c = len(vals)
            if c == 0:
                continue
            if flags & STRICT and not (i >= n - 1 and i - h + 1 == n and c == n):
                continue
            for a in range(1, c):  # insertion sort: moves left past every greater value
                v, b = vals[a], a
                while b > 0 and vals[b - 1] > v:
                    vals[b] = vals[b - 1]
                    b -= 1
                vals[b] = v
            pos = t(c - 1) * t(q)
            lo = np.floor(pos)
            frac = pos - lo
            a = vals[min(int(lo), c - 1)]
            b = vals[min(int(lo) + 1, c - 1)]
            out[i] = a if frac == 0 else (t(1) - frac) * a + frac * b

    return block


def ref_quantile(x, n, q, start=0, end=0, groups=0, flags=0):
    x = np.asarray(x)
    qt = x.dtype.type(q)
    if n == 0 or not (0 <= qt <= 1):
        return np.full(x.shape, np.nan, dtype=x.dtype)
    return _run_blocks(_quantile_block(qt), x, n, start, end, groups, flags)


def _rank_block(x, out, n, s, e, flags):
    for i in range(s, e):
        window = [x[k] for k in range(max(s, i - n + 1), i + 1)]
        if flags & STRICT and len(window) != n:
            continue
        if _valid(x[i]):
            out[i] = 1 + sum(1 for v in window if not _valid(v) or v < x[i])
        else:
            out[i] = len(window)


def ref_rank(x, n, start=0, end=0, groups=0, flags=0):
    x = np.asarray(x)
    if n == 1:
        return np.ones(x.shape, dtype=x.dtype)
    return _run_blocks(_rank_block, x, n, start, end, groups, flags)


def _extreme_block(higher, bars):
    def better(v, best):
        return v >= best if higher else v <= best

    def result(x, i, p):
        return i - p if bars else x[p]

    def block(x, out, n, s, e, flags):
        if n == 0:
            p, cut = None, False
            for i in range(s, e):
                if _valid(x[i]):
                    if p is None or better(x[i], x[p]):
                        p = i
                    if not cut:
                        out[i] = result(x, i, p)
                elif not flags & SKIP_NAN:
                    cut = True
                elif p is not None and not cut:
                    out[i] = result(x, i, p)
            return
        for i in range(s, e):
            if not _valid(x[i]):
                continue
            if flags & SKIP_NAN:
                span = [k for k in range(s, i + 1) if _valid(x[k])][-n:]
                if flags & STRICT and (len(span) != n or span[0] != i - n + 1):
                    continue
            else:
                span = list(_fixed_window(x, i, n))
                if any(not _valid(x[k]) for k in span) or (flags & STRICT and i < n - 1):
                    continue
            p = span[0]
            for k in span[1:]:
                if better(x[k], x[p]):
                    p = k
            out[i] = result(x, i, p)

    return block


def ref_extreme(name, x, n, start=0, end=0, groups=0, flags=0):
    block = _extreme_block(name.startswith("hhv"), name.endswith("bars"))
    return _run_blocks(block, x, n, start, end, groups, flags)


def _min_max_diff_block(x, out, n, s, e, flags):
    if n == 0:
        return
    for i in range(s, e):
        window = [x[k] for k in _fixed_window(x, i, n)]
        if not _valid(x[i]) or any(not _valid(v) for v in window) or (flags & STRICT and i < n - 1):
            continue
        out[i] = max(window) - min(window)


def ref_min_max_diff(x, n, start=0, end=0, groups=0, flags=0):
    return _run_blocks(_min_max_diff_block, x, n, start, end, groups, flags)


def _entropy_block(bins):
    def block(x, out, n, s, e, flags):
        t = x.dtype.type
        for i in range(s, e):
            if not _valid(x[i]) or (flags & STRICT and i < n - 1):
                continue
            vals = [x[k] for k in range(max(i - n + 1, 0), i + 1) if _valid(x[k])] if n else []
            c = len(vals)
            if c < 2 or min(vals) == max(vals):
                out[i] = 0
                continue
            lo, hi = min(vals), max(vals)
            width = (hi - lo) / t(bins)
            counts = {}
            for v in vals:
                k = (v - lo) / width
                k = bins - 1 if not (0 <= k < 2.0**64) else min(int(k), bins - 1)
                counts[k] = counts.get(k, 0) + 1
            h = t(0)
            for k in sorted(counts):
                p = t(counts[k]) / t(c)
                h = h - t(math.log(p)) * p  # the float64 logarithm rounded: what logf gives
            out[i] = h

    return block


def ref_entropy(x, n, bins, start=0, end=0, groups=0, flags=0):
    return _run_blocks(_entropy_block(bins or 10), x, n, start, end, groups, flags)


def _weighted_delay_block(x, out, n, s, e, flags):
    t = x.dtype.type
    for i in range(max(s, n), e):
        total = t(n * (n + 1) // 2)
        acc = t(0)
        for j in range(1, n + 1):
            if not _valid(x[i - j]):
                break
            acc = acc + x[i - j] * t(n - j + 1)
        else:
            out[i] = acc / total


def ref_weighted_delay(x, n, start=0, end=0, groups=0, flags=0):
    x = np.asarray(x)
    if n == 0:
        return np.full(x.shape, np.nan, dtype=x.dtype)
    return _run_blocks(_weighted_delay_block, x, n, start, end, groups, flags)


def _max_drawdown_block(x, out, n, s, e, flags):
    t = x.dtype.type
    for i in range(s, e):
        if flags & STRICT and i - s + 1 < n:
            continue
        if not _valid(x[i]):
            continue
        window = [x[k] for k in _fixed_window(x, i, n)]
        if not flags & SKIP_NAN and any(not _valid(v) for v in window):
            continue
        window = [v for v in window if _valid(v)]
        peak, worst = window[0], t(0)
        for v in window[1:]:
            if v > peak:
                peak = v
            d = (v - peak) / peak
            if d < worst:
                worst = d
        out[i] = worst


def ref_max_drawdown(x, n, start=0, end=0, groups=0, flags=0):
    return _run_blocks(_max_drawdown_block, x, n, start, end, groups, flags)


def call(func, x, *params, dtype=np.float64):
    """func(r, x, *params) into a fresh r; checks that it returns None and leaves x alone."""
    x = np.asarray(x, dtype=dtype)
    before = x.copy()
    r = np.full(len(x), -7.0, dtype=dtype)
    assert func(r, x, *params) is None
    np.testing.assert_array_equal(x, before)
    return r
