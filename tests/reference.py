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
# ------------------------------------------------- cross-sections, categories, neutralization


def panel_steps(n, groups):
    """T of a panel of n elements and `groups` securities; None when n is not a whole panel."""
    g = max(groups, 1)
    t = n // g if n >= g else 1
    return t if g * t == n else None


def _cross_sections(x, groups):
    """(positions, values) of every time step of the panel, securities in ascending order."""
    g = max(groups, 1)
    t = len(x) // g
    for step in range(t):
        pos = [k * t + step for k in range(g)]
        yield pos, [x[p] for p in pos]


def _runs(values):
    """(s, x) of every run of equal values (by ==) of an already sorted list."""
    s = 0
    while s < len(values):
        x = s + 1
        while x < len(values) and values[x] == values[s]:
            x += 1
        yield s, x
        s = x


def ref_cc_rank(x, groups=0, start=0, end=0):
    x = np.asarray(x)
    t = x.dtype.type
    out = np.full(x.shape, np.nan, dtype=x.dtype)
    if groups <= 1:
        s, e = position_range(len(x), start, end)
        for i in range(s, e):
            out[i] = 1.0 if _valid(x[i]) else 0.0
        return out
    for pos, vals in _cross_sections(x, groups):
        nums = sorted((v, p) for v, p in zip(vals, pos) if _valid(v))
        n = len(nums)
        for s, e in _runs([v for v, _ in nums]):
            value = (t(s + e + 1) * t(0.5)) / t(n)
            for v, p in nums[s:e]:
                out[p] = value
    return out


def ref_cc_zscore(x, groups=0):
    x = np.asarray(x)
    t = x.dtype.type
    out = np.full(x.shape, np.nan, dtype=x.dtype)
    if groups <= 1:
        return out
    eps = np.finfo(x.dtype).eps
    with np.errstate(all="ignore"):
        for pos, vals in _cross_sections(x, groups):
            total, total_sq, n = t(0), t(0), 0
            for v in vals:
                if _valid(v):
                    total = total + v
                    total_sq = total_sq + v * v
                    n += 1
            if n <= 1:
                continue
            w = (total_sq - (total * total) / t(n)) / (t(n) - t(1))
            zero = w < 0 or abs(w) < eps
            mean, dev = total / t(n), np.sqrt(w)
            for p, v in zip(pos, vals):
                if _valid(v):
                    out[p] = 0.0 if zero else (v - mean) / dev
    return out


def ref_bins(x, bins, groups=0):
    x = np.asarray(x)
    t = x.dtype.type
    out = np.full(x.shape, np.nan, dtype=x.dtype)
    if bins == 0:
        out[:] = 0
        return out
    b_t = t(bins)
    for pos, vals in _cross_sections(x, groups):
        nans = sum(1 for v in vals if not _valid(v))
        nums = sorted((v, p) for v, p in zip(vals, pos) if _valid(v))
        for s, e in _runs([v for v, _ in nums]):
            place = t(nans + s + nans + e + 1) * t(0.5) + t(-1)
            b = np.floor(place * b_t / t(len(vals)))
            if b >= b_t:
                b = b_t - t(1)
            for v, p in nums[s:e]:
                out[p] = b
    return out


def _members(category, x, pos):
    """(label, value, position) of the members of a cross-section, in security order."""
    return [(category[p], x[p], p) for p in pos if _valid(category[p]) and _valid(x[p])]


def _categories(members):
    """Members sorted by label (stable), cut into runs of equal label."""
    members = sorted(members, key=lambda m: m[0])
    for s, e in _runs([m[0] for m in members]):
        yield members[s:e]


def ref_group_rank(category, x, groups=0):
    category, x = np.asarray(category), np.asarray(x)
    t = x.dtype.type
    out = np.full(x.shape, np.nan, dtype=x.dtype)
    for pos, _ in _cross_sections(x, groups):
        for cat in _categories(_members(category, x, pos)):
            if len(cat) == 1:
                out[cat[0][2]] = 0.5
                continue
            cat = sorted(cat, key=lambda m: m[1])
            for s, e in _runs([m[1] for m in cat]):
                for m in cat[s:e]:
                    out[m[2]] = (t(s + e + 1) * t(0.5)) / t(len(cat))
    return out


def ref_group_zscore(category, x, groups=0):
    category, x = np.asarray(category), np.asarray(x)
    t = x.dtype.type
    eps = np.finfo(x.dtype).eps
    out = np.full(x.shape, np.nan, dtype=x.dtype)
    with np.errstate(all="ignore"):
        for pos, _ in _cross_sections(x, groups):
            for cat in _categories(_members(category, x, pos)):
                n = t(len(cat))
                if len(cat) < 2:
                    continue
                total, total_sq = t(0), t(0)
                for _, v, _ in cat:
                    total = total + v
                    total_sq = total_sq + v * v
                w = (total_sq - (total * total) / n) / (n - t(1))
                for _, v, p in cat:
                    out[p] = 0.0 if abs(w) < eps else (v - total / n) / np.sqrt(w)
    return out


def ref_neutralize(category, x, groups=0, end=0, r=None):
    category, x = np.asarray(category), np.asarray(x)
    t = x.dtype.type
    if max(groups, 1) == 1:
        out = np.array(r, dtype=x.dtype, copy=True)
        _, e = position_range(len(x), 0, end)
        for i in range(e):
            out[i] = 0.5 if _valid(x[i]) and _valid(category[i]) else np.nan
        return out
    out = np.full(x.shape, np.nan, dtype=x.dtype)
    with np.errstate(all="ignore"):
        for pos, _ in _cross_sections(x, groups):
            residuals = []
            for cat in _categories(_members(category, x, pos)):
                total = t(0)
                for _, v, _ in cat:
                    total = total + v
                mean = total / t(len(cat))
                residuals += [(v - mean, p) for _, v, p in cat]
            k = len(residuals)
            if k == 1:
                out[residuals[0][1]] = 0.5
                continue
            # NaN residuals first, in the order they were formed; a NaN is a run of its own.
            ordered = [rp for rp in residuals if not _valid(rp[0])]
            nans = len(ordered)
            ordered += sorted((rp for rp in residuals if _valid(rp[0])), key=lambda rp: rp[0])
            places = [(i, i + 1) for i in range(nans)]
            places += [(nans + s, nans + e) for s, e in _runs([rp[0] for rp in ordered[nans:]])]
            for s, e in places:
                for _, p in ordered[s:e]:
                    out[p] = ((t(s + e + 1) * t(0.5)) + t(-1)) / t(k - 1)
    return out


# ------------------------------------------------------------ benchmark-relative metrics


def _pair_value(kind, sums, m):
    """beta / alpha / sharpe over the window sums, or None where nothing is written."""
    if kind == "sharpe":
        sy, syy = sums
        mu = sy / m
        v = syy / m - mu * mu
        return mu / np.sqrt(v) if (v > 0 or v != v) else None
    sx, sy, sxy, sxx = sums
    den = sxx * m - sx * sx
    if den == 0:
        return None
    b = (sxy * m - sx * sy) / den
    return b if kind == "beta" else (sy - sx * b) / m


def ref_relative(kind, y, x=None, periods=2, start=0, end=0, groups=0, flags=0):
    """beta(y, x), alpha(y, x) or sharpe(y) over every block."""
    y = np.asarray(y)
    x = y if x is None else np.asarray(x)
    t = y.dtype.type
    n = periods
    out = np.full(y.shape, np.nan, dtype=y.dtype)
    strict = flags & STRICT

    def valid(yb, xb, k):
        return _valid(yb[k]) and _valid(xb[k])

    def add(sums, yb, xb, k, sign):
        if kind == "sharpe":
            terms = (yb[k], yb[k] * yb[k])
        else:
            terms = (xb[k], yb[k], xb[k] * yb[k], xb[k] * xb[k])
        return [s + v if sign > 0 else s - v for s, v in zip(sums, terms)]

    zero = [t(0)] * (2 if kind == "sharpe" else 4)
    with np.errstate(all="ignore"):
        for lo, hi in block_bounds(len(y), groups):
            yb, xb, ob = y[lo:hi], x[lo:hi], out[lo:hi]
            s, e = position_range(hi - lo, start, end)
            if flags & SKIP_NAN:
                for i in range(s, e):
                    if not valid(yb, xb, i):
                        continue
                    sums, m, passed = zero, 0, False
                    for k in range(i, -1, -1):
                        if valid(yb, xb, k):
                            sums = add(sums, yb, xb, k, 1)
                            m += 1
                            if m == n:
                                break
                        else:
                            passed = True
                    if (m == n and not passed) if strict else m >= 2:
                        v = _pair_value(kind, sums, t(m))
                        if v is not None:
                            ob[i] = v
                continue
            sums, bad = zero, 0
            for k in range(max(s - n, 0), s):
                if valid(yb, xb, k):
                    sums = add(sums, yb, xb, k, 1)
                else:
                    bad += 1
            for i in range(s, e):
                if valid(yb, xb, i):
                    sums = add(sums, yb, xb, i, 1)
                else:
                    bad += 1
                if i >= n:
                    if valid(yb, xb, i - n):
                        sums = add(sums, yb, xb, i - n, -1)
                    else:
                        bad -= 1
                m = min(i + 1, n)
                if valid(yb, xb, i) and bad == 0 and (not strict or i >= n - 1) and m >= 2:
                    v = _pair_value(kind, sums, t(m))
                    if v is not None:
                        ob[i] = v
    return out


# ------------------------------------------------------------ forward return, split adjustment


def ref_fret(open_, close, is_calc, delay, periods, groups=0, start=0, end=0):
    open_, close, is_calc = np.asarray(open_), np.asarray(close), np.asarray(is_calc)
    out = np.full(open_.shape, np.nan, dtype=open_.dtype)
    if periods == 0:
        return out
    h = delay + periods - 1  # Python integers never wrap
    with np.errstate(all="ignore"):
        for lo, hi in block_bounds(len(open_), groups):
            s, e = position_range(hi - lo, start, end)
            for i in range(s, e - h):
                j, k = lo + i + delay, lo + i + h
                flag = is_calc[j]
                if flag == 0 or not _valid(flag) or open_[j] == 0:
                    continue
                out[lo + i] = (close[k] - open_[j]) / open_[j]
    return out


def ref_split(backward, price, dividend, transfer, right_shares, right_price, groups=0, start=0, end=0):
    price = np.asarray(price)
    t = price.dtype.type
    acts = [np.nan_to_num(np.asarray(a), nan=0.0) for a in (dividend, transfer, right_shares, right_price)]
    out = np.full(price.shape, np.nan, dtype=price.dtype)
    with np.errstate(all="ignore"):
        for lo, hi in block_bounds(len(price), groups):
            s, e = position_range(hi - lo, start, end)
            s, e = lo + s, lo + e
            out[s:e] = price[s:e]
            events = range(e - 1, s, -1) if backward else range(s + 1, e)
            for j in events:
                d, tr, q, p = (a[j] for a in acts)
                if d == 0 and tr == 0 and q == 0:
                    continue
                f, rights = (t(1) + tr) + q, q * p
                for m in (range(j, e) if backward else range(s, j)):
                    if _valid(out[m]):
                        out[m] = (d + f * out[m]) - rights if backward else (rights + (out[m] - d)) / f
    return out
