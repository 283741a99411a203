"""Straightforward Python models of the block frame and of the ma/product kernels.

Every operation is done on NumPy scalars of the array's own element type and in the
same order as the kernels (add the entering value, then remove the leaving one), so the
results are expected to match the extension bit for bit, float32 included.
"""

import numpy as np

SKIP_NAN = 1
STRICT = 2


def block_bounds(n, groups):
    """(lo, hi) of every per-security block of an array of n elements."""
    g = max(groups, 1)
    c = n // g if n >= g else 1
    return [(lo, min(lo + c, n)) for lo in range(0, n, c)]


def position_range(length, start=0, end=0):
    """(s, e): the positions s <= i < e of a block of `length` that are computed."""
    if length == 0:
        return 0, 0
    if start == 0:
        s = 0
    elif start > 0:
        s = min(start, length - 1)
    else:
        s = max(length + start, 0)
    if end == 0:
        e = length
    elif end > 0:
        e = min(end, length)
    else:
        e = max(length + end, 0)
    return s, e


def _valid(v):
    return v == v


class _SkipNanWindow:
    """The window of the most recent valid values (at most n) between s and i."""

    def __init__(self, x, n, s):
        self.x, self.n, self.w, self.c = x, n, s, 0

    def step(self, i):
        """Advance to position i; return the positions leaving the window."""
        x = self.x
        if _valid(x[i]):
            self.c += 1
        w0 = self.w
        while self.c > self.n:
            if _valid(x[self.w]):
                self.c -= 1
            self.w += 1
        if self.w <= i:
            while self.w <= i and not _valid(x[self.w]):
                self.w += 1
        return range(w0, self.w)

    def full(self, i):
        return self.c == self.n and i + 1 - self.w == self.n


def _ma_block(x, out, n, s, e, flags):
    t = x.dtype.type
    total = t(0)
    strict = flags & STRICT
    if flags & SKIP_NAN:
        win = _SkipNanWindow(x, n, s)
        for i in range(s, e):
            leaving = win.step(i)
            if _valid(x[i]):
                total = total + x[i]
            for k in leaving:
                if _valid(x[k]):
                    total = total - x[k]
            if not _valid(x[i]):
                continue
            if strict:
                if win.full(i):
                    out[i] = total / t(n)
            elif win.c >= 1:
                out[i] = total / t(win.c)
        return
    nans = 0
    for j in range(max(s - n, 0), s):
        if _valid(x[j]):
            total = total + x[j]
        else:
            nans += 1
    for i in range(s, e):
        if _valid(x[i]):
            total = total + x[i]
        else:
            nans += 1
        if i >= n:
            if _valid(x[i - n]):
                total = total - x[i - n]
            else:
                nans -= 1
        if not _valid(x[i]) or nans:
            continue
        if strict:
            if i >= n - 1:
                out[i] = total / t(n)
        else:
            out[i] = total / t(i + 1 if i < n else n)


def _product_block(x, out, n, s, e, flags):
    t = x.dtype.type
    prod = t(1)
    if n == 0:
        started = False
        for i in range(s, e):
            if _valid(x[i]):
                prod = prod * x[i]
                started = True
            if started:
                out[i] = prod
        return
    zeros = 0
    strict = flags & STRICT
    if flags & SKIP_NAN:
        win = _SkipNanWindow(x, n, s)
        for i in range(s, e):
            leaving = win.step(i)
            if _valid(x[i]):
                if x[i] == 0:
                    zeros += 1
                else:
                    prod = prod * x[i]
            for k in leaving:
                v = x[k]
                if _valid(v):
                    if v == 0:
                        zeros -= 1
                    else:
                        prod = prod / v
            if _valid(x[i]) and (not strict or win.full(i)):
                out[i] = 0.0 if zeros else prod
        return
    nans = 0

    def enter(v, sign):
        nonlocal nans, zeros, prod
        if not _valid(v):
            nans += sign
        elif v == 0:
            zeros += sign
        elif sign > 0:
            prod = prod * v
        else:
            prod = prod / v

    for j in range(max(s - n, 0), s):
        enter(x[j], 1)
    for i in range(s, e):
        enter(x[i], 1)
        if i >= n:
            enter(x[i - n], -1)
        if _valid(x[i]) and not nans and (not strict or i >= n - 1):
            out[i] = 0.0 if zeros else prod


def _run_blocks(block_fn, x, n, start, end, groups, flags):
    x = np.asarray(x)
    out = np.full(x.shape, np.nan, dtype=x.dtype)
    with np.errstate(all="ignore"):
        for lo, hi in block_bounds(len(x), groups):
            s, e = position_range(hi - lo, start, end)
            block_fn(x[lo:hi], out[lo:hi], n, s, e, flags)
    return out


def ref_ma(x, n, start=0, end=0, groups=0, flags=0):
    if n == 1:
        return np.array(x, copy=True)
    return _run_blocks(_ma_block, x, n, start, end, groups, flags)


def ref_product(x, n, start=0, end=0, groups=0, flags=0):
    return _run_blocks(_product_block, x, n, start, end, groups, flags)


def assert_same_bits(actual, expected):
    """Same dtype, NaN at the same positions and identical bits everywhere else."""
    assert actual.dtype == expected.dtype
    assert actual.shape == expected.shape
    nan_a, nan_e = np.isnan(actual), np.isnan(expected)
    bad = np.flatnonzero(nan_a != nan_e)
    assert bad.size == 0, f"NaN differs at {bad[:10]}: {actual[bad[:10]]} vs {expected[bad[:10]]}"
    uint = np.uint32 if actual.dtype.itemsize == 4 else np.uint64
    bits_a = np.where(nan_a, 0, actual.view(uint))
    bits_e = np.where(nan_e, 0, expected.view(uint))
    bad = np.flatnonzero(bits_a != bits_e)
    assert bad.size == 0, (
        f"{bad.size} positions differ, first {bad[:10]}: "
        f"{actual[bad[:10]].tolist()} vs {expected[bad[:10]].tolist()}"
    )
