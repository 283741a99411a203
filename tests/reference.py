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


# ---------------------------------------------------------------- event series


def _run_event_blocks(block_fn, arrays, out, start, end, groups, *params):
    """block_fn(block of each array..., block of out, s, e, *params) over every block of out."""
    arrays = [np.asarray(a) for a in arrays]
    with np.errstate(all="ignore"):
        for lo, hi in block_bounds(len(out), groups):
            s, e = position_range(hi - lo, start, end)
            block_fn(*[a[lo:hi] for a in arrays], out[lo:hi], s, e, *params)
    return out


def _nan_out(n, dtype):
    return np.full(n, np.nan, dtype=dtype)


def _ref_block(x, out, s, e, n, flags):
    if flags & SKIP_NAN:
        queue = []
        for i in range(s, e):
            if _valid(x[i]):
                queue.append(x[i])
                if len(queue) > n:
                    out[i] = queue.pop(0)
        return
    for i in range(s, e):
        if i >= n:
            out[i] = x[i - n]


def ref_ref(x, n, start=0, end=0, groups=0, flags=0):
    x = np.asarray(x)
    return _run_event_blocks(_ref_block, [x], _nan_out(len(x), x.dtype), start, end, groups, n, flags)


def _true(v):
    return int(v != 0)


def _count_block(c, out, s, e, n, flags):
    count = 0
    if n == 0:
        for i in range(s, e):
            count += _true(c[i])
            out[i] = count
        return
    for j in range(max(s - n, 0), s):
        count += _true(c[j])
    for i in range(s, e):
        count += _true(c[i])
        if i >= n:
            count -= _true(c[i - n])
        if not (flags & STRICT and i < n - 1):
            out[i] = count


def ref_count(c, n, dtype, start=0, end=0, groups=0, flags=0):
    return _run_event_blocks(_count_block, [c], _nan_out(len(c), dtype), start, end, groups, n, flags)


def _bars_block(c, out, s, e, since_first):
    mark = None
    for i in range(s, e):
        if c[i] and (mark is None or not since_first):
            mark = i
        if mark is not None:
            out[i] = i - mark


def ref_barslast(c, dtype, start=0, end=0, groups=0):
    return _run_event_blocks(_bars_block, [c], _nan_out(len(c), dtype), start, end, groups, False)


def ref_barssince(c, dtype, start=0, end=0, groups=0):
    return _run_event_blocks(_bars_block, [c], _nan_out(len(c), dtype), start, end, groups, True)


def _cross_block(a, b, out, s, e, up, flags):
    below = (lambda p, q: p < q) if up else (lambda p, q: p > q)
    beyond = (lambda p, q: p >= q) if up else (lambda p, q: p <= q)
    if flags & SKIP_NAN:
        relation = None
        for i in range(s, e):
            if not (_valid(a[i]) and _valid(b[i])):
                continue
            if relation and beyond(a[i], b[i]):
                out[i] = True
            relation = below(a[i], b[i])
        return
    for i in range(max(s, 1), e):
        out[i] = beyond(a[i], b[i]) and below(a[i - 1], b[i - 1])


def ref_cross(a, b, start=0, end=0, groups=0, flags=0, up=True):
    out = np.zeros(len(a), dtype=bool)
    return _run_event_blocks(_cross_block, [a, b], out, start, end, groups, up, flags)


def _long_cross_block(a, b, out, s, e, n, up, flags):
    below = (lambda p, q: p < q) if up else (lambda p, q: p > q)
    beyond = (lambda p, q: p >= q) if up else (lambda p, q: p <= q)
    if n == 0:
        for i in range(s, e):
            out[i] = _valid(a[i]) and beyond(a[i], b[i])
        return
    skip = flags & SKIP_NAN
    run = 0

    def step(i):
        nonlocal run
        if not (_valid(a[i]) and _valid(b[i])):
            if not skip:
                run = 0
        elif below(a[i], b[i]):
            run += 1
        else:
            hit = run >= n
            run = 0
            return hit
        return False

    if not skip:
        for j in range(max(s - n, 0), s):
            step(j)
    for i in range(s, e):
        out[i] = step(i)


def ref_longcross(a, b, n, start=0, end=0, groups=0, flags=0, up=True):
    out = np.zeros(len(a), dtype=bool)
    return _run_event_blocks(_long_cross_block, [a, b], out, start, end, groups, n, up, flags)


def _scan_block(x, c, out, s, e, multiply):
    t = x.dtype.type
    acc = t(1) if multiply else t(0)
    for i in range(s, e):
        if c[i] and _valid(x[i]):
            acc = acc * x[i] if multiply else acc + x[i]
        out[i] = acc


def ref_scan(x, c, multiply, start=0, end=0, groups=0):
    x = np.asarray(x)
    return _run_event_blocks(_scan_block, [x, c], _nan_out(len(x), x.dtype), start, end, groups, multiply)


def _backfill_block(x, out, s, e):
    out[:s] = np.nan
    last = np.nan
    for i in range(s, e):
        if _valid(x[i]):
            last = x[i]
        out[i] = last


def ref_backfill(x, before, start=0, end=0, groups=0):
    """`before` is what r held before the call: positions from end on keep it."""
    out = np.array(before, copy=True)
    return _run_event_blocks(_backfill_block, [x], out, start, end, groups)


def _count_nans_block(x, out, s, e, n, flags):
    if n == 0:
        out[s:e] = 0
        return
    count = 0
    for j in range(max(s - n, 0), s):
        count += not _valid(x[j])
    for i in range(s, e):
        count += not _valid(x[i])
        if i >= n:
            count -= not _valid(x[i - n])
        if not (flags & STRICT and i < n - 1):
            out[i] = count


def ref_count_nans(x, n, start=0, end=0, groups=0, flags=0):
    x = np.asarray(x)
    return _run_event_blocks(_count_nans_block, [x], _nan_out(len(x), x.dtype), start, end, groups, n, flags)
