"""Variance, standard deviation, covariance and correlation; and, for the whole family with
the regressions, the tables that hold for every function: reference, direct windows, bad input
and lists of arrays."""

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import SKIP_NAN, STRICT
from reference import assert_same_bits, block_bounds, position_range, ref_rolling

nan, inf = np.nan, np.inf
BOTH = SKIP_NAN | STRICT
SENTINEL = -7.0
ONE_SERIES = ["var", "stddev", "slope", "intercept", "corr"]
TWO_SERIES = ["cov", "corr2", "regbeta", "regresi"]
ALL = ONE_SERIES + TWO_SERIES


def run(name, cols, periods, dtype=np.float64):
    cols = [np.asarray(c, dtype=dtype) for c in cols]
    before = [c.copy() for c in cols]
    r = np.full(len(cols[0]), SENTINEL, dtype=dtype)
    assert getattr(ma_lib, name)(r, *cols, periods) is None
    for c, b in zip(cols, before):
        np.testing.assert_array_equal(c, b)
    return r


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "name, cols, periods, ctx, expected",
    [
        ("var", [[1, 2, 3, 4]], 3, {}, [nan, nan, 1, 1]),
        ("stddev", [[1, 2, 3, 4]], 3, {}, [nan, nan, 1, 1]),
        ("stddev", [[1, 5, 1, 1, 1]], 2, {}, [nan, 8**0.5, 8**0.5, 0, 0]),
        # the fixed window writes only whole windows, strict flag or not
        ("var", [[1, 2, 3, 4]], 3, {"flags": STRICT}, [nan, nan, 1, 1]),
        # a NaN at k spoils k … k + periods − 1
        ("var", [[1, 2, nan, 4, 5, 6, 7]], 3, {}, [nan, nan, nan, nan, nan, 1, 1]),
        # history before start fills the first windows; the NaN-skipping window has none
        ("var", [[1, 2, 3, 4]], 3, {"start": 2}, [nan, nan, 1, 1]),
        ("var", [[1, 2, 3, 4]], 3, {"start": 2, "flags": SKIP_NAN}, [nan, nan, nan, 0.5]),
        ("var", [[1, nan, 3, 5]], 3, {"flags": SKIP_NAN}, [nan, nan, 2, 4]),
        ("var", [[1, nan, 3, 5]], 3, {"flags": BOTH}, [nan] * 4),
        ("var", [[1, 2, 3, 4, 5]], 3, {"flags": BOTH}, [nan, nan, 1, 1, 1]),
        ("var", [[1, 2, 3, 4]], 0, {}, [nan] * 4),
        ("var", [[1, 2, 3, 4]], 1, {}, [nan] * 4),
        ("var", [[1, 2, 3, 4]], 0, {"flags": SKIP_NAN}, [nan] * 4),
        ("stddev", [[1, 2, 3, 4]], 1, {"flags": SKIP_NAN}, [nan] * 4),
        # longer than the block: nothing, except the growing NaN-skipping window
        ("var", [[1, 2, 3, 4]], 9, {}, [nan] * 4),
        ("var", [[1, 2, 3, 4]], 2**64 - 1, {"flags": BOTH}, [nan] * 4),
        ("var", [[1, 2, 3, 4]], 9, {"flags": SKIP_NAN}, [nan, 0.5, 1, 5 / 3]),
        ("stddev", [[1, 2, 3, 4]], 2**64 - 1, {"flags": SKIP_NAN}, [nan, 0.5**0.5, 1, (5 / 3) ** 0.5]),
        ("var", [[1, 2, 3, 4, 6, 8]], 2, {"groups": 2, "end": -1}, [nan, 0.5, nan, nan, 2, nan]),
        # a constant window: no spread; the correlation of a constant is undefined
        ("var", [[3, 3, 3]], 3, {}, [nan, nan, 0]),
        ("stddev", [[3, 3, 3]], 3, {}, [nan, nan, 0]),
        ("cov", [[3, 3, 3], [1, 2, 4]], 3, {}, [nan, nan, 0]),
        ("corr2", [[3, 3, 3], [1, 2, 4]], 3, {}, [nan, nan, nan]),
        # an infinity spoils the windows that hold it, and only those
        ("var", [[1, inf, 1, 1, 1]], 2, {}, [nan, nan, nan, 0, 0]),
        ("cov", [[1, 2, 3, 4], [2, 4, 6, 9]], 3, {}, [nan, nan, 2, 2.5]),
        ("cov", [[1, 2, 3, 4], [1, 3, 2, 1]], 2, {}, [nan, 1, -0.5, -0.5]),
        # a NaN in either series takes the pair out of the window
        ("cov", [[1, 2, 3, 4], [1, nan, 3, 5]], 2, {}, [nan, nan, nan, 1]),
        ("cov", [[1, 2, 3, 4], [1, nan, 3, 5]], 2, {"flags": SKIP_NAN}, [nan, nan, 2, 1]),
        ("cov", [[1, nan, 3, 4], [1, 2, 3, 5]], 2, {"flags": SKIP_NAN}, [nan, nan, 2, 1]),
        ("cov", [[1, 2, 3, 4], [1, nan, 3, 5]], 2, {"flags": BOTH}, [nan, nan, nan, 1]),
        ("corr2", [[1, 2, 3, 4], [2, 4, 6, 8]], 3, {}, [nan, nan, 1, 1]),
        ("corr2", [[1, 2, 3, 4], [8, 6, 4, 2]], 2, {}, [nan, -1, -1, -1]),
        ("corr2", [[1, 2, 3, 4], [2, nan, 6, 8]], 3, {"flags": SKIP_NAN}, [nan, nan, 1, 1]),
        ("corr2", [[1, 2, 3, 4], [1, 2, 3, 4]], 1, {"flags": SKIP_NAN}, [nan] * 4),
    ],
)
def test_worked_examples(name, cols, periods, ctx, expected, dtype):
    ma_lib.set_ctx(**ctx)
    r = run(name, cols, periods, dtype)
    np.testing.assert_allclose(r, np.asarray(expected, dtype=dtype), rtol=1e-6 if dtype == np.float32 else 1e-15)


# ---------------------------------------------------------------- every function of the family


def _random_case(rng, name, dtype):
    n = [0, 1, 2, 3, 5, 17, 60, 2**64 - 1][rng.integers(8)]
    size = int(rng.integers(0, 400))
    groups = int(rng.choice([0, 1, 3, 9, 17, 40, 500]))
    start = int(rng.integers(-30, 31)) if rng.random() < 0.7 else 0
    end = int(rng.integers(-10, 60)) if rng.random() < 0.3 else 0
    flags = int(rng.integers(0, 4))
    x = rng.normal(loc=50, scale=30, size=size)
    cols = [x]
    if name in TWO_SERIES:
        cols.append(0.7 * x + rng.normal(scale=20, size=size))
    for c in cols:
        c[rng.random(size) < rng.choice([0.0, 0.03, 0.3])] = nan
        if rng.random() < 0.15 and size:
            c[rng.integers(0, size)] = rng.choice([inf, -inf])
    if rng.random() < 0.15 and size > 8:
        cols[0][3:8] = cols[0][2]  # a constant run
    return [c.astype(dtype) for c in cols], n, dict(start=start, end=end, groups=groups, flags=flags)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", ALL)
def test_random_contexts_match_reference(name, dtype):
    rng = np.random.default_rng(sum(map(ord, name)) + np.dtype(dtype).itemsize)
    wider_differs = False
    for _ in range(40):
        cols, n, ctx = _random_case(rng, name, dtype)
        ma_lib.set_ctx(**ctx)
        expected = ref_rolling(name, cols, n, **ctx)
        try:
            assert_same_bits(run(name, cols, n, dtype), expected)
        except AssertionError as exc:
            raise AssertionError(f"{name} periods={n} size={len(cols[0])} {ctx}: {exc}") from None
        if dtype == np.float32:
            wide = ref_rolling(name, [c.astype(np.float64) for c in cols], n, **ctx).astype(np.float32)
            wider_differs |= bool((wide != expected)[~np.isnan(expected)].any())
    # the data is such that arithmetic in 64 bits rounded to 32 would have shown
    assert wider_differs or dtype == np.float64


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("flags", [0, STRICT])
@pytest.mark.parametrize("name", ALL)
def test_long_windows_over_panels_dotted_with_nan(name, dtype, flags):
    # 40 blocks side by side, a NaN in about one value of 40 and windows of 60: most groups of
    # blocks hold a NaN in every block's window at once, and some block writes again as its NaN
    # leaves, at another slot in every block
    rng = np.random.default_rng(len(name) + np.dtype(dtype).itemsize + flags)
    groups, bars, n = 40, 300, 60
    cols = [rng.normal(100, 5, groups * bars)]
    if name in TWO_SERIES:
        cols.append(0.5 * cols[0] + rng.normal(0, 3, groups * bars))
    for c in cols:
        c[rng.random(c.size) < 1 / 40] = nan
    cols = [c.astype(dtype) for c in cols]
    ctx = dict(start=0, end=0, groups=groups, flags=flags)
    ma_lib.set_ctx(**ctx)
    expected = ref_rolling(name, cols, n, **ctx)
    assert 0.02 < np.isfinite(expected).mean() < 0.5
    assert_same_bits(run(name, cols, n, dtype), expected)


def _direct(name, cols, k):
    """The statistic of the window's values, straight from NumPy."""
    x = cols[0]
    if name in ("var", "stddev"):
        return np.var(x, ddof=1) if name == "var" else np.std(x, ddof=1)
    if name == "cov":
        return np.cov(x, cols[1])[0, 1]
    if name == "corr2":
        return np.corrcoef(x, cols[1])[0, 1]
    if name in ("regbeta", "regresi"):
        y, x = cols
        beta, alpha = np.polyfit(x, y, 1)
        return beta if name == "regbeta" else y[-1] - (alpha + beta * x[-1])
    slope, intercept = np.polyfit(k, x, 1)
    return {"slope": slope, "intercept": intercept, "corr": np.corrcoef(k, x)[0, 1]}[name]


@pytest.mark.parametrize("flags", [0, SKIP_NAN, STRICT, BOTH])
@pytest.mark.parametrize("name", ALL)
def test_panel_against_direct_windows(name, flags):
    # no running state here: every window is cut out and computed afresh
    rng = np.random.default_rng(5)
    groups, length, n, start = 12, 90, 9, 15
    cols = [rng.uniform(1, 2, size=groups * length)]
    if name in TWO_SERIES:
        cols.append(cols[0] * 0.5 + rng.uniform(0, 1, size=cols[0].size))
    for c in cols:
        c[rng.random(c.size) < 0.03] = nan
    valid = np.logical_and.reduce([~np.isnan(c) for c in cols])
    ma_lib.set_ctx(groups=groups, start=start, flags=flags)
    r = run(name, cols, n)
    expected = np.full(r.size, nan)
    for lo, hi in block_bounds(r.size, groups):
        s, e = position_range(hi - lo, start)
        for i in range(lo + s, lo + e):
            if not valid[i]:
                continue
            if flags & SKIP_NAN:
                picked = np.flatnonzero(valid[lo + s : i + 1])[-n:] + lo + s
                if flags & STRICT and (len(picked) < n or picked[0] != i - n + 1):
                    continue
            else:
                picked = np.arange(i - n + 1, i + 1)
                if picked[0] < lo or not valid[picked].all():
                    continue
            if len(picked) >= 2:
                expected[i] = _direct(name, [c[picked] for c in cols], np.arange(len(picked)))
    np.testing.assert_allclose(r, expected, rtol=1e-8, atol=1e-9)


@pytest.mark.parametrize(
    "name, params, shape, doc",
    [
        ("var", "r, input, periods", "one_input", "Calculate Variance over a moving window"),
        ("stddev", "r, input, periods", "one_input", "Calculate Standard Deviation over a moving window"),
        ("cov", "r, x, y, periods", "two_inputs", "Calculate Covariance over a moving window"),
        ("corr2", "r, x, y, periods", "two_inputs", "Calculate two series correlation over a moving window"),
        ("regbeta", "r, y, x, periods", "two_inputs",
         "Calculate Regression Coefficient (Beta) of Y on X over a moving window"),
        ("regresi", "r, y, x, periods", "two_inputs", "Calculate Regression Residual of Y on X over a moving window"),
        ("slope", "r, input, periods", "one_input", "Linear Regression Slope"),
        ("intercept", "r, input, periods", "one_input", "Linear Regression Intercept"),
        ("corr", "r, input, periods", "one_input", "Time Series Correlation in moving window on self"),
    ],
)
def test_signature_shape_and_doc(name, params, shape, doc):
    func = getattr(ma_lib, name)
    assert func.__doc__ == doc
    assert func.__text_signature__ == "(" + params + ")"
    row = ma_lib._algo._functions[name]
    assert (row["shape"], row["axis"], row["float32"]) == (shape, "time_series", True)


# ---------------------------------------------------------------- bad input


def _arrays(name, n=10, dtype=np.float64, lengths=None):
    """r and the function's series, filled with SENTINEL and 1 … n."""
    k = 2 if name in TWO_SERIES else 1
    lengths = lengths or [n] * (k + 1)
    r = np.full(lengths[0], SENTINEL, dtype=dtype)
    return r, [np.arange(1.0, m + 1.0, dtype=dtype) * (j + 1) for j, m in enumerate(lengths[1:])]


def _with_last(name, make_last):
    r, cols = _arrays(name)
    return r, cols[:-1] + [make_last(cols[-1], r)]


def _overlapping(name):
    base = np.full(20, SENTINEL)
    r, cols = _arrays(name)
    base[5:15] = cols[0]
    return base[:10], [base[5:15]] + cols[1:]


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda name: (np.full(10, SENTINEL, np.float32), _arrays(name)[1]), "invalid input"),
        (lambda name: _with_last(name, lambda c, r: c.astype(np.float32)), "invalid input"),
        (lambda name: _with_last(name, lambda c, r: c.astype(np.int64)), "invalid input"),
        (lambda name: _with_last(name, lambda c, r: c > 3), "invalid input"),
        (lambda name: _with_last(name, lambda c, r: c.astype(">f8")), "invalid input"),
        (lambda name: _with_last(name, lambda c, r: c.tolist()), "invalid input"),
        (lambda name: _with_last(name, lambda c, r: None), "invalid input"),
        (lambda name: _with_last(name, lambda c, r: r), "invalid input"),
        (_overlapping, "invalid input"),
        (lambda name: _with_last(name, lambda c, r: c[::-1]), "failed to get slice"),
        (lambda name: (np.full(20, SENTINEL)[::2], _arrays(name)[1]), "failed to get mutable slice"),
        (lambda name: _arrays(name, lengths=[10, 12, 12][: 2 + (name in TWO_SERIES)]),
         "result length (10) should be the same as as input length (12)"),
        (lambda name: _arrays(name, lengths=[12, 10, 10][: 2 + (name in TWO_SERIES)]),
         "result length (12) should be the same as as input length (10)"),
    ],
    ids=["r32", "input32", "int-input", "bool-input", "big-endian", "list-of-numbers", "None", "r-is-input",
         "r-overlaps-input", "reversed-input", "strided-r", "r-shorter", "r-longer"],
)
@pytest.mark.parametrize("name", ALL)
def test_bad_arrays_fail_before_anything_is_written(name, make, message):
    r, cols = make(name)
    memory = r.base if r.base is not None else r
    before = memory.copy()
    with pytest.raises(ValueError) as info:
        getattr(ma_lib, name)(r, *cols, 3)
    assert info.value.args == (message,)
    np.testing.assert_array_equal(memory, before)


@pytest.mark.parametrize("lengths", [[10, 10, 12], [10, 12, 10]])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", TWO_SERIES)
def test_length_mismatch_names_r_and_the_first_series(name, dtype, lengths):
    ma_lib.set_ctx(groups=3, start=1, flags=BOTH)
    r, cols = _arrays(name, dtype=dtype, lengths=lengths)
    with pytest.raises(ValueError) as info:
        getattr(ma_lib, name)(r, *cols, 2**64 - 1)
    assert info.value.args == (f"result length (10) should be the same as as input length ({lengths[1]})",)
    assert (r == SENTINEL).all()


@pytest.mark.parametrize("periods, exc", [(-1, OverflowError), (2**64, OverflowError), (2.0, TypeError)])
@pytest.mark.parametrize("name", ALL)
def test_periods_conversion_errors(name, periods, exc):
    r, cols = _arrays(name)
    with pytest.raises(exc):
        getattr(ma_lib, name)(r, *cols, periods)
    assert (r == SENTINEL).all()


@pytest.mark.parametrize("name", TWO_SERIES)
def test_one_array_as_both_series(name):
    x = np.arange(1.0, 11.0) ** 2
    r = run(name, [x, x], 4)
    assert_same_bits(r, ref_rolling(name, [x, x], 4))


# ---------------------------------------------------------------- lists of arrays


def _sets(name, lengths, dtype=np.float64):
    rng = np.random.default_rng(len(lengths))
    k = 2 if name in TWO_SERIES else 1
    rs = [np.full(m, SENTINEL, dtype=dtype) for m in lengths]
    cols = [[rng.uniform(1, 2, m).astype(dtype) for m in lengths] for _ in range(k)]
    for c in cols[-1]:
        c[::5] = nan
    return rs, cols


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", ALL)
def test_sets_match_single_array_calls(name, dtype):
    ma_lib.set_ctx(groups=2, start=1, flags=SKIP_NAN)
    rs, cols = _sets(name, [0, 1, 7, 30, 64, 3] * 3, dtype)
    assert getattr(ma_lib, name)(rs, *cols, 4) is None
    for j, r in enumerate(rs):
        assert_same_bits(r, ref_rolling(name, [c[j] for c in cols], 4, groups=2, start=1, flags=SKIP_NAN))


def _mixed_widths(name):
    rs, cols = _sets(name, [5, 5])
    rs[1], cols[0][1], cols[1][1] = (a.astype(np.float32) for a in (rs[1], cols[0][1], cols[1][1]))
    return rs, cols


def _shorter_list(which):
    def make(name):
        rs, cols = _sets(name, [5, 5])
        cols[which] = cols[which][:1]
        return rs, cols
    return make


def _set_with(bad):
    """Four sets; set k is replaced by bad[k](r, x, y)."""
    def make(name):
        rs, cols = _sets(name, [6, 7, 8, 9])
        for k, replace in bad.items():
            rs[k], cols[0][k], cols[1][k] = replace(rs[k], cols[0][k], cols[1][k])
        return rs, cols
    return make


def _short_y(r, x, y):
    return r, x, y[:-1]


def _short_x(r, x, y):
    return r, x[:-1], y


def _reversed_y(r, x, y):
    return r, x, y[::-1]


def _strided_r(r, x, y):
    return np.full(2 * len(r), SENTINEL)[::2], x, y


@pytest.mark.parametrize(
    "make, message, failing",
    [
        (_shorter_list(0), "length mismatch", None),
        (_shorter_list(1), "length mismatch", None),
        (lambda name: (_sets(name, [5])[0], [_sets(name, [5])[1][0], _sets(name, [5])[1][1][0]]), "invalid input", None),
        (lambda name: (_sets(name, [5])[0][0], _sets(name, [5])[1]), "invalid input", None),
        (_mixed_widths, "invalid input list", None),
        (lambda name: _sets(name, [5, 5])[:1] + ([[a.astype(np.int64) for a in _sets(name, [5, 5])[1][0]],
                                                 _sets(name, [5, 5])[1][1]],), "invalid input list", None),
        (_set_with({1: _short_y}), "result length (7) should be the same as as input length (7)", {1}),
        (_set_with({2: _short_x, 3: _short_y}), "result length (8) should be the same as as input length (7)", {2, 3}),
        (_set_with({1: _reversed_y}), "failed to get slice", {1}),
        (_set_with({0: _strided_r, 2: _short_y}), "failed to get mutable slice", {0, 2}),
    ],
    ids=["shorter-x-list", "shorter-y-list", "array-among-lists", "array-r", "mixed-widths", "int-element",
         "short-y", "first-failing-set", "reversed-y", "strided-r"],
)
@pytest.mark.parametrize("name", TWO_SERIES)
def test_two_series_lists_fail_as_a_whole_or_set_by_set(name, make, message, failing):
    ma_lib.set_ctx(groups=2, flags=STRICT)
    rs, cols = make(name)
    with pytest.raises(ValueError) as info:
        getattr(ma_lib, name)(rs, *cols, 2)
    assert info.value.args == (message,)
    for k, r in enumerate(rs if isinstance(rs, list) else [rs]):
        written = failing is not None and k not in failing
        if written:
            assert_same_bits(r, ref_rolling(name, [cols[0][k], cols[1][k]], 2, groups=2, flags=STRICT))
        else:
            assert ((r.base if r.base is not None else r) == SENTINEL).all(), f"set {k} was written"
