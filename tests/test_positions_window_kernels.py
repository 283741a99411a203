"""The positions window (flag 4) in the kernels that keep windows of their own.

At position i the window is the positions max(i - n + 1, block start) ... i, reaching before
`start`; its valid values enter, and a result is written wherever at least min_count of them are
there, whatever the current value. Every function is set against a direct NumPy model over the
valid values of each window.
"""

import numpy as np
import pytest

import morvane_algo as algo
from morvane_algo import STRICT
from reference import assert_same_bits, block_bounds, position_range

nan, inf = np.nan, np.inf
POSITIONS = 4


def with_min_count(k):
    return POSITIONS | (k << 32)


def run(fn, arrays, params, ctx, dtype):
    arrays = [np.asarray(a, dtype=dtype) for a in arrays]
    r = np.full(len(arrays[0]), 12345.0, dtype=dtype)
    algo.set_ctx(**ctx)
    try:
        getattr(algo, fn)(r, *arrays, *params)
    finally:
        algo.set_ctx(start=0, end=0, groups=0, flags=0)
    return r


# ----------------------------------------------------------------------------- the models
#
# A model takes the positions (within the block) and values of the window's valid entries, the
# current position and value, and the element type, and returns the result (a Python or NumPy
# number; NaN for none). The least count a result needs beyond min_count is the model's `least`.


def last_extreme(pos, vals, i, pick):
    best = pick(vals)
    return i - max(p for p, v in zip(pos, vals) if v == best)


def quantile_model(q):
    def model(pos, vals, i, xi, t):
        v = np.sort(vals, kind="stable")
        c = len(v)
        p = t(c - 1) * t(q)
        lo = np.floor(p)
        frac = p - lo
        a = min(int(lo), c - 1)
        if frac == 0:
            return v[a]
        return (t(1) - frac) * v[a] + frac * v[min(a + 1, c - 1)]
    return model


def entropy_model(bins):
    def model(pos, vals, i, xi, t):
        c = len(vals)
        lo, hi = vals.min(), vals.max()
        if c < 2 or hi == lo:
            return 0.0
        width = (hi - lo) / t(bins)
        counts = np.zeros(bins, dtype=np.int64)
        for v in vals:
            counts[min(int((v - lo) / width), bins - 1)] += 1
        h = t(0)
        for k in counts[counts > 0]:
            p = t(k) / t(c)
            h = h - t(np.log(p)) * p
        return h
    return model


def moment_model(k):
    def model(pos, vals, i, xi, t):
        d = vals.astype(np.float64) - vals.astype(np.float64).mean()
        return np.mean(d ** max(k, 1))
    return model


def regression(pos, vals, i, xi, t):
    y, x = vals[:, 0].astype(np.float64), vals[:, 1].astype(np.float64)
    dx = x - x.mean()
    slope = (dx * (y - y.mean())).sum() / (dx * dx).sum()
    return slope, y.mean() - x.mean() * slope


# name: (function, params, model, least count, exact)
FUNCTIONS = {
    "hhv": ("hhv", (), lambda pos, v, i, xi, t: v.max(), 1, True),
    "llv": ("llv", (), lambda pos, v, i, xi, t: v.min(), 1, True),
    "hhvbars": ("hhvbars", (), lambda pos, v, i, xi, t: last_extreme(pos, v, i, max), 1, True),
    "llvbars": ("llvbars", (), lambda pos, v, i, xi, t: last_extreme(pos, v, i, min), 1, True),
    "min_max_diff": ("min_max_diff", (), lambda pos, v, i, xi, t: v.max() - v.min(), 1, True),
    "quantile_median": ("quantile", (0.5,), quantile_model(0.5), 1, False),
    "quantile_0.3": ("quantile", (0.3,), quantile_model(0.3), 1, False),
    "rank": ("rank", (), lambda pos, v, i, xi, t: 1 + np.sum(v < xi) if xi == xi else nan, 1, True),
    "count_nans": ("count_nans", (), None, 1, True),  # counted from the positions, below
    "entropy": ("entropy", (4,), entropy_model(4), 1, False),
    "moment_2": ("moment", (2,), moment_model(2), 2, False),
    "moment_3": ("moment", (3,), moment_model(3), 2, False),
    "beta": ("beta", (), lambda pos, v, i, xi, t: regression(pos, v, i, xi, t)[0], 2, False),
    "alpha": ("alpha", (), lambda pos, v, i, xi, t: regression(pos, v, i, xi, t)[1], 2, False),
}
PAIRED = {"beta", "alpha"}
# Order statistics and counts see infinities as any other value.
WITH_INFINITIES = {"hhv", "llv", "hhvbars", "llvbars", "min_max_diff", "rank", "count_nans"}


def model_result(name, columns, n, min_count, start, end, groups, dtype):
    """The model over every block; NaN outside each block's range."""
    _, _, model, least, _ = FUNCTIONS[name]
    t = np.dtype(dtype).type
    x = np.asarray(columns[0], dtype=dtype)
    total = len(x)
    out = np.full(total, nan, dtype=dtype)
    valid = ~np.isnan(np.column_stack([np.asarray(c, dtype=dtype) for c in columns])).any(axis=1)
    for lo, hi in block_bounds(total, groups):
        s, e = position_range(hi - lo, start, end)
        for i in range(s, e):
            first = max(i - n + 1, 0)
            pos = [k for k in range(first, i + 1) if valid[lo + k]]
            if len(pos) < max(min_count, least) or n == 0:
                continue
            if name == "count_nans":
                out[lo + i] = (i + 1 - first) - len(pos)
                continue
            at = [lo + k for k in pos]
            vals = np.column_stack([np.asarray(c, dtype=dtype)[at] for c in columns]) if name in PAIRED else x[at]
            with np.errstate(invalid="ignore"):
                out[lo + i] = model(pos, vals, i, x[lo + i], t)
    return out


def compare(name, actual, expected, dtype):
    if FUNCTIONS[name][4]:
        assert_same_bits(actual, expected)
        return
    assert np.array_equal(np.isnan(actual), np.isnan(expected)), np.flatnonzero(np.isnan(actual) != np.isnan(expected))
    tol = 1e-9 if dtype == np.float64 else 2e-4
    np.testing.assert_allclose(actual, expected, rtol=tol, atol=tol)


# ----------------------------------------------------------------------------- the table


def panel(seed, blocks, length, with_infinities):
    """Blocks with ties, scattered NaN, a NaN run longer than any window and a NaN lead-in."""
    rng = np.random.default_rng(seed)
    x = np.round(rng.normal(size=blocks * length) * 4) / 2
    x[rng.random(x.size) < 0.15] = nan
    for b in range(blocks):
        lo = b * length
        x[lo + 14: lo + 14 + 9] = nan  # longer than every window below
        x[lo: lo + b] = nan  # block b starts with b NaN
    if with_infinities:
        x[rng.random(x.size) < 0.04] = inf
        x[rng.random(x.size) < 0.04] = -inf
    return x


def benchmark_for(x, seed):
    rng = np.random.default_rng(seed + 1)
    b = rng.normal(size=x.size)
    b[rng.random(x.size) < 0.1] = nan
    return b


# (periods, flags for the least count): 1, 2, n by the strict flag and by the upper bits, n + 1
COUNTS = [
    (5, POSITIONS, 1),
    (5, with_min_count(2), 2),
    (5, POSITIONS | STRICT, 5),
    (4, with_min_count(4), 4),
    (4, with_min_count(5), 5),
    (1, POSITIONS, 1),
]
CONTEXTS = [
    {"groups": 3},
    {"groups": 3, "start": 6, "end": -3},
    {"groups": 2, "start": 17},  # history in a NaN run
    {"start": -20},
]


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("ctx", CONTEXTS, ids=lambda c: ",".join(f"{k}={v}" for k, v in c.items()))
@pytest.mark.parametrize("n, flags, min_count", COUNTS)
@pytest.mark.parametrize("name", list(FUNCTIONS))
def test_against_model(name, n, flags, min_count, ctx, dtype):
    fn, params, _, _, _ = FUNCTIONS[name]
    if name in PAIRED and n < 2:
        pytest.skip("a regression needs periods >= 2")
    x = panel(len(name) + n, 3, 40, name in WITH_INFINITIES)
    columns = [x, benchmark_for(x, n)] if name in PAIRED else [x]
    actual = run(fn, columns, (n, *params), {**ctx, "flags": flags}, dtype)
    groups = ctx.get("groups", 0)
    expected = model_result(name, columns, n, min_count, ctx.get("start", 0), ctx.get("end", 0), groups, dtype)
    compare(name, actual, expected, dtype)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_against_pandas(dtype):
    """pandas' rolling(n, min_periods=k) is the same window (rank: the lowest rank of ties)."""
    pd = pytest.importorskip("pandas")
    x = panel(7, 1, 120, False)
    s = pd.Series(x.astype(dtype))
    for n, k in [(6, 1), (6, 3), (6, 6), (1, 1)]:
        rolled = s.rolling(n, min_periods=k)
        for fn, params, expected in [
            ("hhv", (), rolled.max()),
            ("llv", (), rolled.min()),
            ("quantile", (0.25,), rolled.quantile(0.25)),
            ("rank", (), rolled.rank(method="min")),
        ]:
            actual = run(fn, [x], (n, *params), {"flags": with_min_count(k)}, dtype)
            np.testing.assert_allclose(actual, expected.to_numpy(dtype), rtol=1e-6, err_msg=f"{fn} {n} {k}")


# ----------------------------------------------------------------------------- the edges


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "fn, x, periods, expected",
    [
        # a NaN later than every valid value ties with the worst value: the latest valid one counts
        ("hhvbars", [-inf, nan, -inf, nan, nan], 4, [0, 1, 0, 1, 2]),
        ("llvbars", [inf, nan, nan, 1, nan], 3, [0, 1, 2, 0, 1]),
        ("hhv", [-inf, nan, nan, nan], 3, [-inf, -inf, -inf, nan]),
        # the current value need not be valid; a NaN has no rank
        ("rank", [3, 1, nan, 2], 3, [1, 1, nan, 2]),
        ("quantile", [4, nan, 2], 2, [4, 4, 2]),
        ("count_nans", [nan, 1, nan, nan, nan], 2, [nan, 1, 1, nan, nan]),
    ],
)
def test_edges(fn, x, periods, expected, dtype):
    params = (0.0,) if fn == "quantile" else ()
    actual = run(fn, [x], (periods, *params), {"flags": POSITIONS}, dtype)
    assert_same_bits(actual, np.asarray(expected, dtype=dtype))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "fn, params, x, expected",
    [
        # periods 0: the running forms keep their own behaviour, the empty windows hold nothing
        ("hhv", (0,), [1, nan, 3], [1, nan, nan]),
        ("llvbars", (0,), [2, 1, nan], [0, 0, nan]),
        ("count_nans", (0,), [1, nan], [nan, nan]),
        ("rank", (0,), [1, nan], [nan, nan]),
        ("entropy", (0, 4), [1, 2], [nan, nan]),
        ("min_max_diff", (0,), [1, 2], [nan, nan]),
        ("moment", (0, 2), [1, 2], [nan, nan]),
        # a window of one position: rank 1 at a value, none at a NaN
        ("rank", (1,), [5, nan, 2], [1, nan, 1]),
    ],
)
def test_periods_zero_and_one(fn, params, x, expected, dtype):
    actual = run(fn, [x], params, {"flags": POSITIONS}, dtype)
    assert_same_bits(actual, np.asarray(expected, dtype=dtype))


def test_other_flags_unchanged():
    """The strict flag alone still means the fixed window's full windows, not a least count."""
    x = np.array([1, nan, 3, 4, 5, 6.0])
    assert_same_bits(run("hhv", [x], (2,), {"flags": STRICT}, np.float64), np.array([nan, nan, nan, 4, 5, 6.0]))
    assert_same_bits(run("rank", [x], (1,), {"flags": STRICT}, np.float64), np.ones(6))
