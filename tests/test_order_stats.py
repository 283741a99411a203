"""Rolling quantile, rank in the window and range (maximum minus minimum)."""

import numpy as np
import pytest

import morvane_algo as algo
from morvane_algo import SKIP_NAN, STRICT
from reference import assert_same_bits
from reference_order import call, ref_min_max_diff, ref_quantile, ref_rank

nan, inf = np.nan, np.inf
BOTH = SKIP_NAN | STRICT
HUGE = 2**64 - 1


def quantile(periods, q):
    return lambda r, x: algo.quantile(r, x, periods, q)


def rank(periods):
    return lambda r, x: algo.rank(r, x, periods)


def min_max_diff(periods):
    return lambda r, x: algo.min_max_diff(r, x, periods)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "func, x, ctx, expected",
    [
        (quantile(4, 0.5), [4, 1, 3, 2], {}, [4, 2.5, 3, 2.5]),
        (quantile(4, 0.5), [4, 1, 3, 2], {"flags": STRICT}, [nan, nan, nan, 2.5]),
        (quantile(3, 0.0), [4, 1, 3, 2], {}, [4, 1, 1, 1]),
        (quantile(3, 1.0), [4, 1, 3, 2], {}, [4, 4, 4, 3]),
        (quantile(3, 0.25), [4, 1, 3, 2, 8], {}, [4, 1.75, 2, 1.5, 2.5]),
        # a NaN inside the window is left out, unless the window must be complete
        (quantile(3, 0.5), [1, nan, 5, 2], {}, [1, nan, 3, 3.5]),
        (quantile(3, 0.5), [1, nan, 5, 2, 4], {"flags": STRICT}, [nan, nan, nan, nan, 4]),
        # the skip-NaN flag is not consulted; values before start take part
        (quantile(3, 0.5), [1, nan, 5, 2], {"flags": SKIP_NAN}, [1, nan, 3, 3.5]),
        (quantile(2, 1.0), [9, 1, 2], {"start": 1}, [nan, 9, 2]),
        (quantile(2, 0.5), [9, 1, 2], {"start": 1, "flags": STRICT}, [nan, 5, 1.5]),
        # an interpolation fraction of 0 gives the order statistic, infinite neighbour or not
        (quantile(2, 1.0), [1, inf], {}, [1, inf]),
        (quantile(2, 0.0), [-inf, 1], {}, [-inf, -inf]),
        (quantile(3, 0.5), [-inf, 2, inf], {}, [-inf, -inf, 2]),
        (quantile(2, 0.5), [1, inf, 3], {}, [1, inf, inf]),
        # an invalid q or no window at all: NaN everywhere, no error
        (quantile(3, 1.5), [1, 2, 3], {}, [nan] * 3),
        (quantile(3, -0.1), [1, 2, 3], {}, [nan] * 3),
        (quantile(3, nan), [1, 2, 3], {}, [nan] * 3),
        (quantile(0, 0.5), [1, 2, 3], {}, [nan] * 3),
        (quantile(1, 0.5), [1, nan, 3], {}, [1, nan, 3]),
        (quantile(HUGE, 0.5), [3, 1, 2, 9], {}, [3, 2, 2, 2.5]),
        (quantile(HUGE, 0.5), [3, 1, 2, 9], {"flags": STRICT}, [nan] * 4),
        (rank(3), [3, 1, 2], {}, [1, 1, 2]),
        (rank(3), [3, 1, 2], {"flags": STRICT}, [nan, nan, 2]),
        (rank(3), [3, 1, 2, 4, 0], {}, [1, 1, 2, 3, 1]),
        (rank(3), [2, 2, 2], {}, [1, 1, 1]),
        (rank(3), [nan, 5], {}, [1, 2]),
        (rank(3), [5, nan], {}, [1, 2]),
        (rank(2), [5, nan, 4, nan], {}, [1, 2, 2, 2]),
        # the window starts at start: no value before it takes part
        (rank(3), [0, 0, 5, 4], {"start": 2}, [nan, nan, 1, 1]),
        (rank(3), [0, 0, 5, 4], {"start": 2, "flags": BOTH}, [nan, nan, nan, nan]),
        (rank(0), [1, nan, 3], {}, [1, 0, 1]),
        (rank(0), [1, nan, 3], {"flags": STRICT, "start": 1}, [nan, 0, 1]),
        (rank(1), [1, nan, 3], {"start": 1, "end": 2, "groups": 3}, [1, 1, 1]),
        (rank(HUGE), [2, 1, nan, 3, 1], {}, [1, 1, 3, 4, 2]),
        (rank(2), [-0.0, 0.0, -0.0, -inf, inf], {}, [1, 1, 1, 1, 2]),
        (min_max_diff(3), [1, 5, 2, 4], {}, [0, 4, 4, 3]),
        (min_max_diff(3), [1, 5, 2, 4], {"flags": STRICT}, [nan, nan, 4, 3]),
        (min_max_diff(2), [1, nan, 2, 3, 7], {"flags": SKIP_NAN}, [0, nan, nan, 1, 4]),
        (min_max_diff(2), [9, 1, 2, 3], {"start": 2}, [nan, nan, 1, 1]),
        (min_max_diff(2), [nan, 1, 2, 3], {"start": 2}, [nan, nan, 1, 1]),
        (min_max_diff(0), [1, 2, 3], {}, [nan] * 3),
        (min_max_diff(1), [1, nan, 3], {}, [0, nan, 0]),
        (min_max_diff(2), [1, inf, 1, -inf], {}, [0, inf, inf, inf]),
        (min_max_diff(HUGE), [1, 5, 2, 4], {"start": 2}, [nan, nan, 4, 4]),
        (min_max_diff(HUGE), [1, 5, 2, 4], {"flags": STRICT}, [nan] * 4),
    ],
)
def test_worked_examples(func, x, ctx, expected, dtype):
    algo.set_ctx(**ctx)
    np.testing.assert_array_equal(call(func, x, dtype=dtype), np.asarray(expected, dtype=dtype))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("q", [0.0, 1.0])
def test_quantile_keeps_the_position_order_of_equal_zeros(q, dtype):
    # -0 and +0 compare equal: the minimum is the earlier of them, the maximum the later one
    x = np.array([-0.0, 0.0, 0.0, -0.0, 1.0, -0.0, 0.0], dtype=dtype)
    r = call(quantile(3, q), x, dtype=dtype)
    assert_same_bits(r, ref_quantile(x, 3, q))
    assert np.signbit(r[:4]).tolist() == ([True, True, True, False] if q == 0 else [True, False, False, True])


def test_quantile_q_is_rounded_to_float32_first():
    x = [1.0, 2.0, 3.0]
    q = 1 + 2.0**-30  # 1.0 in float32, above 1 in float64
    np.testing.assert_array_equal(call(quantile(3, q), x, dtype=np.float32), [1, 2, 3])
    np.testing.assert_array_equal(call(quantile(3, q), x), [nan] * 3)


def _random_case(rng, dtype):
    size = int(rng.integers(0, 300))
    if rng.random() < 0.5:  # few distinct values: ties and both zeros
        x = rng.choice([-2.0, -1.0, -0.0, 0.0, 1.0, 2.5, 3.0, inf, -inf], size=size)
    else:
        x = rng.normal(size=size) * 1000
    x[rng.random(size) < rng.choice([0.0, 0.05, 0.3])] = nan
    ctx = dict(
        start=int(rng.integers(-40, 41)) if rng.random() < 0.6 else 0,
        end=int(rng.integers(-10, 60)) if rng.random() < 0.3 else 0,
        groups=int(rng.choice([0, 1, 3, 7])),
        flags=int(rng.integers(0, 4)),
    )
    return x.astype(dtype), int(rng.choice([0, 1, 2, 3, 4, 9, 30, 500])), ctx


CASES = {
    "quantile": lambda n, q: (quantile(n, q), lambda x, **c: ref_quantile(x, n, q, **c)),
    "rank": lambda n, q: (rank(n), lambda x, **c: ref_rank(x, n, **c)),
    "min_max_diff": lambda n, q: (min_max_diff(n), lambda x, **c: ref_min_max_diff(x, n, **c)),
}


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", sorted(CASES))
def test_random_contexts_match_reference(name, dtype):
    rng = np.random.default_rng([len(name), np.dtype(dtype).itemsize])
    for _ in range(60):
        x, n, ctx = _random_case(rng, dtype)
        q = float(rng.choice([0.0, 0.1, 0.5, 0.75, 1.0, 1 / 3]))
        func, ref = CASES[name](n, q)
        algo.set_ctx(**ctx)
        try:
            assert_same_bits(call(func, x, dtype=dtype), ref(x, **ctx))
        except AssertionError as exc:
            raise AssertionError(f"{name} periods={n} q={q} size={len(x)} {ctx}: {exc}") from None


@pytest.mark.parametrize(
    "func, params", [(algo.quantile, (3, 0.5)), (algo.rank, (3,)), (algo.min_max_diff, (3,))]
)
def test_list_mode_and_length_mismatch(func, params):
    xs = [np.array([3.0, 1, 2, 5], dtype=np.float32), np.array([1.0, 2], dtype=np.float32)]
    rs = [np.empty(4, dtype=np.float32), np.empty(2, dtype=np.float32)]
    assert func(rs, xs, *params) is None
    for r, x in zip(rs, xs):
        np.testing.assert_array_equal(r, call(func, x, *params, dtype=np.float32))
    r = np.full(3, -7.0)
    with pytest.raises(ValueError, match=r"^result length \(3\) should be the same as as input length \(4\)$"):
        func(r, np.ones(4), *params)
    assert (r == -7).all()


def _sorted_window_quantile(x, n, q, s, e, flags):
    """The quantile of each window straight from a stable sort of its valid values."""
    t = x.dtype.type
    out = np.full(len(x), nan, dtype=x.dtype)
    for i in range(s, e):
        window = x[max(i - n + 1, 0) : i + 1]
        vals = np.sort(window[~np.isnan(window)], kind="stable")
        c = len(vals)
        write = c >= 1 if flags & algo.POSITIONS else not np.isnan(x[i]) and not (
            flags & STRICT and (i < n - 1 or c != n))
        if not write:
            continue
        pos = t(c - 1) * t(q)
        lo = np.floor(pos)
        frac = pos - lo
        a = min(int(lo), c - 1)
        out[i] = vals[a] if frac == 0 else (t(1) - frac) * vals[a] + frac * vals[min(a + 1, c - 1)]
    return out


def _ties(rng, size):
    """Ties of both zeros and infinities among spread values, runs of NaN."""
    x = rng.choice([-2.0, -1.0, -0.0, 0.0, 1.0, 2.5, inf, -inf], size=size)
    spread = rng.random(size) < 0.5
    x[spread] = rng.normal(size=spread.sum())
    x[rng.random(size) < 0.03] = nan
    x[700:740] = nan
    return x


def _closer_than_floats(rng, size):
    """Doubles that round to one float: a few among spread values, then most of them."""
    x = rng.normal(size=size)
    for part, share in ((slice(0, size // 2), 0.1), (slice(size // 2, size), 0.9)):
        fine = np.zeros(size, bool)
        fine[part] = rng.random(size)[part] < share
        x[fine] = 1 + rng.integers(0, 40, size=fine.sum()) * 2.0**-40
    x[rng.random(size) < 0.03] = nan
    return x


# Windows short enough for a ring of vectors (one vector, and the longest rings: 32 doubles, 64
# floats), windows that slide over several sorted chunks (whose sorts count, count rounded values
# or merge), and a rank window long enough for the sorted window; series that pass many chunk
# boundaries.
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("n", [7, 32, 33, 64, 70, 300, 600])
@pytest.mark.parametrize("flags", [0, STRICT, algo.POSITIONS])
@pytest.mark.parametrize("data", [_ties, _closer_than_floats])
def test_long_series_match_a_sort_of_every_window(data, n, flags, dtype):
    rng = np.random.default_rng([n, flags, np.dtype(dtype).itemsize])
    x = data(rng, 1900).astype(dtype)
    s = 150
    algo.set_ctx(start=s, flags=flags)
    for q in (0.5, 0.3):
        expected = _sorted_window_quantile(x, n, q, s, len(x), flags)
        assert_same_bits(call(quantile(n, q), x, dtype=dtype), expected)
    if not flags & algo.POSITIONS:
        assert_same_bits(call(rank(n), x, dtype=dtype), ref_rank(x, n, start=s, flags=flags))
