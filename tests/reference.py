"""Straightforward Python models of the block frame and of the ma/product kernels.

Every operation is done on NumPy scalars of the array's own element type and in the
same order as the kernels (add the entering value, then remove the leaving one), so the
results are expected to match the extension bit for bit, float32 included.
"""

import copy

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


def _infinite(v):
    return v == v and not np.isfinite(v)


# An infinity taken out of a running sum leaves NaN in it: after a step at which a value that
# brought an infinity in has left, the running state is made anew from the window's values,
# oldest first, as they would enter an empty state.
def _remake(rule, empty, positions):
    rule.__dict__.update(copy.deepcopy(empty.__dict__))
    for k in positions:
        rule.enter(k)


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
            if any(_infinite(x[k]) for k in leaving):
                total = t(0)
                for k in range(win.w, i + 1):
                    if _valid(x[k]):
                        total = total + x[k]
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
                if _infinite(x[i - n]):
                    total = t(0)
                    for k in range(i - n + 1, i + 1):
                        if _valid(x[k]):
                            total = total + x[k]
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
            if any(_infinite(x[k]) for k in leaving):
                prod, zeros = t(1), 0
                for k in range(win.w, i + 1):
                    if _valid(x[k]):
                        if x[k] == 0:
                            zeros += 1
                        else:
                            prod = prod * x[k]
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
            if _infinite(x[i - n]):
                prod, zeros, kept_nans = t(1), 0, nans
                for k in range(i - n + 1, i + 1):
                    enter(x[k], 1)
                nans = kept_nans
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


# --- moving sums, exponential and weighted averages, z-score and moments -------------------
#
# A rule sees positions: enter(k) and leave(k) update its running state, value(m, i) gives the
# result at i over a window of m values (m in the element type). `valid(k)` says whether position
# k counts toward the window.


def _rolling_block(x, out, n, s, e, flags, rule, whole=False, valid=None):
    t = x.dtype.type
    valid = valid or (lambda k: _valid(x[k]))
    strict = flags & STRICT
    empty = copy.deepcopy(rule)
    if flags & SKIP_NAN:
        win = _SkipNanWindow(x, n, s)
        for i in range(s, e):
            leaving = win.step(i)
            if _valid(x[i]):
                rule.enter(i)
            for k in leaving:
                if _valid(x[k]):
                    rule.leave(k)
            if any(_valid(x[k]) and rule.poisons(k) for k in leaving):
                _remake(rule, empty, [k for k in range(win.w, i + 1) if _valid(x[k])])
            if not _valid(x[i]):
                continue
            if strict and not win.full(i):
                continue
            out[i] = rule.value(t(win.c), i)
        return
    missing = 0
    for j in range(max(s - n, 0), s):
        if valid(j):
            rule.enter(j)
        else:
            missing += 1
    for i in range(s, e):
        if valid(i):
            rule.enter(i)
        else:
            missing += 1
        if i >= n:
            if valid(i - n):
                rule.leave(i - n)
                if rule.poisons(i - n):
                    _remake(rule, empty, [k for k in range(i - n + 1, i + 1) if valid(k)])
            else:
                missing -= 1
        if not valid(i) or missing:
            continue
        if (strict or whole) and i < n - 1:
            continue
        out[i] = rule.value(t(i + 1 if i < n - 1 else n), i)


class _PowerSums:
    """Running sums of x**p for p = 1 … `powers`, the powers formed as the kernels form them."""

    def __init__(self, x, powers, cond=None):
        self.x, self.cond, self.t = x, cond, x.dtype.type
        self.s = [self.t(0)] * (powers + 1)
        self.powers = powers

    def _terms(self, v):
        if self.powers == 4:  # x² formed once
            sq = v * v
            return [None, v, sq, v * sq, sq * sq]
        return [None, v, v * v, v * (v * v)][: self.powers + 1]

    def enter(self, k):
        if self.cond is not None and not self.cond[k]:
            return
        for p, term in enumerate(self._terms(self.x[k])):
            if p:
                self.s[p] = self.s[p] + term

    def leave(self, k):
        if self.cond is not None and not self.cond[k]:
            return
        for p, term in enumerate(self._terms(self.x[k])):
            if p:
                self.s[p] = self.s[p] - term

    def poisons(self, k):
        return (self.cond is None or self.cond[k]) and _infinite(self.x[k])


class _SumRule(_PowerSums):
    def __init__(self, x, cond=None):
        super().__init__(x, 1, cond)

    def value(self, m, i):
        return self.s[1]


class _ZscoreRule(_PowerSums):
    def __init__(self, x):
        super().__init__(x, 2)

    def value(self, m, i):
        t = self.t
        if m < 2:
            return np.nan
        s1, s2 = self.s[1], self.s[2]
        v = (s2 - s1 * s1 / m) / (m - t(1))
        if v < 0 or abs(v) < np.finfo(t).eps:
            return t(0)
        return (self.x[i] - s1 / m) / np.sqrt(v)


class _SkewnessRule(_PowerSums):
    def __init__(self, x):
        super().__init__(x, 3)

    def value(self, m, i):
        t = self.t
        if m < 3:
            return np.nan
        s1, s2, s3 = self.s[1:]
        mu = s1 / m
        v = (s2 - mu * (mu * m)) / (m - t(1))
        if abs(v) < np.finfo(t).eps:
            return t(0)
        sd = np.sqrt(v)
        m3 = s3 - (mu * t(3)) * s2 + mu * (mu * (mu * (t(2) * m)))
        return (m / ((m - t(1)) * (m - t(2)))) * (m3 / (sd * (sd * sd)))


class _KurtosisRule(_PowerSums):
    def __init__(self, x):
        super().__init__(x, 4)

    def value(self, m, i):
        t = self.t
        if m < 4:
            return np.nan
        s1, s2, s3, s4 = self.s[1:]
        mu = s1 / m
        mu2 = (s1 / m) * (s1 / m)
        v = (s2 - mu2 * m) / (m - t(1))
        if abs(v) < np.finfo(t).eps:
            return t(0)
        m4 = s4 - (mu * t(4)) * s3 + (mu2 * t(6)) * s2 - (mu2 * mu2) * (t(3) * m)
        a = ((m + t(1)) * m) / ((m - t(2)) * (m - t(1)) * (m - t(3)))
        b = (t(3) * (m - t(1)) * (m - t(1))) / ((m - t(2)) * (m - t(3)))
        return a * (m4 / (v * v)) - b


def _running_total(x, out, s, e, cond=None):
    total, seen = x.dtype.type(0), False
    for i in range(s, e):
        if _valid(x[i]) and (cond is None or cond[i]):
            total = total + x[i]
            seen = True
        if seen:
            out[i] = total


def ref_sum(x, n, start=0, end=0, groups=0, flags=0):
    def block(xb, out, n, s, e, flags):
        if n == 0:
            _running_total(xb, out, s, e)
        else:
            _rolling_block(xb, out, n, s, e, flags, _SumRule(xb))

    return _run_blocks(block, x, n, start, end, groups, flags)


def ref_sumif(x, cond, n, start=0, end=0, groups=0, flags=0):
    x, cond = np.asarray(x), np.asarray(cond, dtype=bool)
    out = np.full(x.shape, np.nan, dtype=x.dtype)
    with np.errstate(all="ignore"):
        for lo, hi in block_bounds(len(x), groups):
            s, e = position_range(hi - lo, start, end)
            xb, cb, ob = x[lo:hi], cond[lo:hi], out[lo:hi]
            if n == 0:
                _running_total(xb, ob, s, e, cb)
            else:
                # fixed window: only a NaN under a true condition is missing
                valid = None if flags & SKIP_NAN else (lambda k, xb=xb, cb=cb: _valid(xb[k]) or not cb[k])
                _rolling_block(xb, ob, n, s, e, flags, _SumRule(xb, cb), valid=valid)
    return out


def ref_sumbars(x, amount, start=0, end=0, groups=0, flags=0):
    def block(xb, out, _n, s, e, flags):
        t = xb.dtype.type
        target = t(amount)
        for i in range(s, e):
            total, count = t(0), 0
            for k in range(i, -1, -1):
                if flags & SKIP_NAN:
                    if _valid(xb[k]):
                        total = total + xb[k]
                        count += 1
                else:
                    total = total + xb[k]
                    count = i - k + 1
                if _valid(total) and total >= target:
                    out[i] = count
                    break

    return _run_blocks(block, x, 0, start, end, groups, flags)


def ref_ema_impl(x, alpha, warmup, r, start=0, groups=0, flags=0):
    """The exponential recursion written into a copy of `r` (nothing before start is touched)."""
    x = np.asarray(x)
    out = np.array(r, copy=True)
    t = x.dtype.type
    alpha = t(alpha)
    beta = t(1) - alpha
    with np.errstate(all="ignore"):
        for lo, hi in block_bounds(len(x), groups):
            xb, ob = x[lo:hi], out[lo:hi]
            s, _ = position_range(hi - lo, start, 0)
            state = xb[0]
            for k in range(s, hi - lo):
                v = xb[k]
                if flags & SKIP_NAN and not _valid(v):
                    ob[k] = np.nan
                elif flags & STRICT and k + 1 < warmup:
                    ob[k] = np.nan
                    state = v
                else:
                    state = alpha * v + state * beta
                    ob[k] = state
    return out


def ref_lwma(x, n, start=0, end=0, groups=0, flags=0):
    """The weighted sum WS and plain sum S in the order of the kernel's description."""
    if n == 1:
        return np.array(x, copy=True)

    def block(xb, out, n, s, e, flags):
        t = xb.dtype.type
        tn, w = t(n), t(n * (n + 1) // 2)
        ws = total = t(0)
        if flags & SKIP_NAN:
            win = _SkipNanWindow(xb, n, s)
            for j in range(s, e):
                leaving = win.step(j)
                if _valid(xb[j]):
                    ws = (ws + xb[j] * tn) - total
                    total = total + xb[j]
                for k in leaving:
                    if _valid(xb[k]):
                        total = total - xb[k]
                if any(_infinite(xb[k]) for k in leaving):
                    ws = total = t(0)
                    for k in range(win.w, j + 1):
                        if _valid(xb[k]):
                            ws = (ws + xb[k] * tn) - total
                            total = total + xb[k]
                if _valid(xb[j]) and win.c == n and (not flags & STRICT or win.full(j)):
                    out[j] = ws / w
            return
        nans = 0
        for j in range(max(s - n, 0), s):  # a NaN in the preload shifts the weights too
            if _valid(xb[j]):
                ws = (ws + xb[j] * tn) - total
                total = total + xb[j]
            else:
                nans += 1
                ws = ws - total
        for i in range(s, e):
            before = total
            if _valid(xb[i]):
                ws = ws + xb[i] * tn
                total = before + xb[i]
            else:
                nans += 1
            if i >= n:
                if _valid(xb[i - n]):
                    total = total - xb[i - n]
                else:
                    nans -= 1
            ws = ws - before
            if i >= n and _infinite(xb[i - n]):
                ws = total = t(0)
                for k in range(i - n + 1, i + 1):
                    ws = (ws + (xb[k] * tn if _valid(xb[k]) else t(0))) - total
                    if _valid(xb[k]):
                        total = total + xb[k]
            if _valid(xb[i]) and i >= n - 1 and nans <= 0:
                out[i] = ws / w

    return _run_blocks(block, x, n, start, end, groups, flags)


def _moment_rule(k):
    class Rule(_PowerSums):
        def __init__(self, x):
            super().__init__(x, 1)

        def value(self, m, i):
            # the window's valid positions: those the running state holds, ending at i
            t = self.t
            mean = self.s[1] / m
            count, total, j = int(m), t(0), i
            positions = []
            while len(positions) < count:
                if _valid(self.x[j]):
                    positions.append(j)
                j -= 1
            for j in reversed(positions):
                d = self.x[j] - mean
                p = d
                for _ in range(1, k):
                    p = p * d
                total = total + p
            return total / m

    return Rule


def ref_moments(name, x, n, start=0, end=0, groups=0, flags=0, k=None):
    """zscore, skewness, kurtosis and moment: whole windows only in the fixed window."""
    rule, least = {
        "zscore": (_ZscoreRule, 2),
        "skewness": (_SkewnessRule, 3),
        "kurtosis": (_KurtosisRule, 4),
        "moment": (_moment_rule(k) if k is not None else None, 2),
    }[name]

    def block(xb, out, n, s, e, flags):
        r = rule(xb)
        value = r.value

        def guarded(m, i):
            if m < least:
                return np.nan
            return value(m, i)

        r.value = guarded
        _rolling_block(xb, out, n, s, e, flags, r, whole=True)

    return _run_blocks(block, x, n, start, end, groups, flags)
# ---------------------------------------------------------------- variance family and regression
#
# The window over one or two series: a position counts when every series is valid there. Each
# model keeps the sums of its kernel, entered and removed in the kernel's order, and forms the
# result in the order of its formula, on scalars of the element type.


def _fixed_or_skipping(cols, out, n, s, e, flags, model):
    """Drive `model` (enter(k), leave(k), value(m, k)) over one block; only whole windows in the
    fixed window, and fewer than two values give NaN (the model's business)."""
    t = out.dtype.type
    valid = np.ones(len(out), dtype=bool)
    for c in cols:
        valid &= c == c
    empty = copy.deepcopy(model)
    if flags & SKIP_NAN:
        win = _SkipNanWindow(np.where(valid, 0.0, np.nan), n, s)
        for i in range(s, e):
            leaving = win.step(i)
            if valid[i]:
                model.enter(i)
            for k in leaving:
                if valid[k]:
                    model.leave(k)
            if any(valid[k] and model.poisons(k) for k in leaving):
                _remake(model, empty, [k for k in range(win.w, i + 1) if valid[k]])
            if not valid[i]:
                continue
            if flags & STRICT:
                if win.full(i):
                    out[i] = model.value(t(n), i)
            else:
                out[i] = model.value(t(win.c), i)
        return
    missing = 0
    for j in range(max(s - n, 0), s):
        if valid[j]:
            model.enter(j)
        else:
            missing += 1
    for i in range(s, e):
        if valid[i]:
            model.enter(i)
        else:
            missing += 1
        if i >= n:
            if valid[i - n]:
                model.leave(i - n)
                if model.poisons(i - n):
                    _remake(model, empty, [k for k in range(i - n + 1, i + 1) if valid[k]])
            else:
                missing -= 1
        if valid[i] and missing == 0 and i + 1 >= n:
            out[i] = model.value(t(n), i)


class _Sums:
    """Σ of each named product of the columns, e.g. ("x", "xx", "xy")."""

    def __init__(self, cols, terms):
        self.t = cols[0].dtype.type
        self.cols = dict(zip("xy", cols))
        self.terms = terms
        self.s = {name: self.t(0) for name in terms}

    def _term(self, name, k):
        v = self.cols[name[0]][k]
        return v if len(name) == 1 else v * self.cols[name[1]][k]

    def enter(self, k):
        for name in self.terms:
            self.s[name] = self.s[name] + self._term(name, k)

    def leave(self, k):
        for name in self.terms:
            self.s[name] = self.s[name] - self._term(name, k)

    def poisons(self, k):
        return any(_infinite(c[k]) for c in self.cols.values())


class _Var(_Sums):
    def __init__(self, x, root=False):
        super().__init__([x], ("x", "xx"))
        self.root = root

    def value(self, m, i):
        t, s = self.t, self.s
        if m < 2:
            return np.nan
        v = (s["xx"] - s["x"] * s["x"] / m) / (m - t(1))
        if v < 0:
            v = t(0)
        return np.sqrt(v) if self.root else v


class _Cov(_Sums):
    def __init__(self, x, y):
        super().__init__([x, y], ("x", "y", "xy"))

    def value(self, m, i):
        s = self.s
        if m < 2:
            return np.nan
        return (s["xy"] - s["y"] * s["x"] / m) / (m - self.t(1))


class _Corr2(_Sums):
    def __init__(self, x, y):
        super().__init__([x, y], ("x", "y", "xx", "yy", "xy"))

    def value(self, m, i):
        t, s = self.t, self.s
        if m < 2:
            return np.nan
        sxx = max(s["xx"] - s["x"] * s["x"] / m, t(0))
        syy = max(s["yy"] - s["y"] * s["y"] / m, t(0))
        d = np.sqrt(sxx * syy)
        eps = np.finfo(t).eps
        return (s["xy"] - s["x"] * s["y"] / m) / d if d > eps else np.nan


class _Regression(_Sums):
    """y on x; the columns are named so that "x" is the regressor."""

    def __init__(self, y, x, residual):
        super().__init__([x, y], ("x", "y", "xx", "xy"))
        self.residual = residual

    def value(self, m, i):
        t, s = self.t, self.s
        if m < 2:
            return np.nan
        sxx = s["xx"] - s["x"] * s["x"] / m
        if not abs(sxx) > np.finfo(t).eps:
            return np.nan
        beta = (s["xy"] - s["y"] * s["x"] / m) / sxx
        if not self.residual:
            return beta
        x, y = self.cols["x"][i], self.cols["y"][i]
        return (y - s["y"] / m) - (x - s["x"] / m) * beta


class _TimeFit:
    """A series on its time index: Sky with weights 1, 2, … from the oldest value; a value
    enters with the count of values held once it is in, and a leaving value first shifts every
    weight down by one (Sky − Sy)."""

    def __init__(self, y, kind):
        self.y, self.kind, self.t = y, kind, y.dtype.type
        t = self.t
        self.sy = self.sky = self.syy = t(0)
        self.held = 0

    def enter(self, k):
        t, v = self.t, self.y[k]
        self.held += 1
        self.sy = self.sy + v
        self.sky = self.sky + v * t(self.held)
        self.syy = self.syy + v * v

    def leave(self, k):
        v = self.y[k]
        self.held -= 1
        self.sky = self.sky - self.sy
        self.sy = self.sy - v
        self.syy = self.syy - v * v

    def poisons(self, k):
        return _infinite(self.y[k])

    def value(self, m, i):
        t = self.t
        sk = ((m - t(1)) * m) * t(0.5)
        skk = (((m - t(1)) * m) * (t(2) * m - t(1))) / t(6)
        dk = skk * m - sk * sk
        sky = self.sky - self.sy
        sy = self.sy
        if self.kind == "slope":
            return (sky * m - sy * sk) / dk if dk != 0 else np.nan
        if self.kind == "intercept":
            return (sy * skk - sk * sky) / dk if dk != 0 else np.nan
        q = dk * (self.syy * m - sy * sy)
        return (sky * m - sy * sk) / np.sqrt(q) if q > 0 else np.nan


_MODELS = {
    "var": lambda x: _Var(x),
    "stddev": lambda x: _Var(x, root=True),
    "cov": _Cov,
    "corr2": _Corr2,
    "regbeta": lambda y, x: _Regression(y, x, residual=False),
    "regresi": lambda y, x: _Regression(y, x, residual=True),
    "slope": lambda y: _TimeFit(y, "slope"),
    "intercept": lambda y: _TimeFit(y, "intercept"),
    "corr": lambda y: _TimeFit(y, "corr"),
}


def ref_rolling(name, cols, n, start=0, end=0, groups=0, flags=0):
    """The variance family and the regressions over the blocks of `cols` (one or two series, in
    the function's parameter order)."""
    cols = [np.asarray(c) for c in cols]
    out = np.full(cols[0].shape, np.nan, dtype=cols[0].dtype)
    if name in ("slope", "intercept", "corr") and n < 2:
        return out
    with np.errstate(all="ignore"):
        for lo, hi in block_bounds(len(out), groups):
            s, e = position_range(hi - lo, start, end)
            block = [c[lo:hi] for c in cols]
            _fixed_or_skipping(block, out[lo:hi], n, s, e, flags, _MODELS[name](*block))
    return out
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
                        if _infinite(yb[i - n]) or _infinite(xb[i - n]):
                            sums = zero
                            for k in range(i - n + 1, i + 1):
                                if valid(yb, xb, k):
                                    sums = add(sums, yb, xb, k, 1)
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
