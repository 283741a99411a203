"""Rolling entropy of binned values and the weighted average of the values before the current one."""

import math

import numpy as np
import pytest

import morvane_algo as algo
from morvane_algo import SKIP_NAN, STRICT
from reference import assert_same_bits
from reference_order import call, ref_entropy, ref_weighted_delay

nan, inf = np.nan, np.inf
LN2 = math.log(2)
HUGE = 2**64 - 1


def entropy(periods, bins):
    return lambda r, x: algo.entropy(r, x, periods, bins)


def weighted_delay(periods):
    return lambda r, x: algo.weighted_delay(r, x, periods)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "func, x, ctx, expected",
    [
        (entropy(4, 2), [1, 2, 3, 4], {}, [0, LN2, 0.6365141682948128, LN2]),
        (entropy(4, 2), [1, 2, 3, 4], {"flags": STRICT}, [nan, nan, nan, LN2]),
        (entropy(3, 2), [1, nan, 3, 4], {}, [0, nan, LN2, LN2]),
        (entropy(3, 2), [1, nan, 3, 4, 9], {"flags": STRICT | SKIP_NAN}, [nan, nan, LN2, LN2, 0.6365141682948128]),
        (entropy(3, 5), [2, 2, 2], {}, [0, 0, 0]),
        (entropy(3, 1), [1, 2, 3], {}, [0, 0, 0]),
        # bins 0 means ten bins: 1 and 2 fall into the first, 12 into the last
        (entropy(3, 0), [1, 2, 12], {}, [0, LN2, 0.6365141682948128]),
        (entropy(3, 10), [1, 2, 12], {}, [0, LN2, 0.6365141682948128]),
        (entropy(3, 20), [1, 2, 12], {}, [0, LN2, math.log(3)]),
        # huge counts of bins: each value alone in its bin
        (entropy(3, HUGE), [1, 2, 12], {}, [0, LN2, math.log(3)]),
        (entropy(4, 2**40), [1, 2, 12, 1], {}, [0, LN2, math.log(3), 1.0397207708399179]),
        # values before start take part; periods 0 has an empty window; huge periods reach the start
        (entropy(2, 2), [1, 2, 2], {"start": 1}, [nan, LN2, 0]),
        (entropy(0, 2), [1, nan, 2], {"flags": STRICT}, [0, nan, 0]),
        (entropy(HUGE, 2), [1, 2, 3], {}, [0, LN2, 0.6365141682948128]),
        (entropy(HUGE, 2), [1, 2, 3], {"flags": STRICT}, [nan] * 3),
        # infinite values: what does not fit a bin goes to the last one
        (entropy(3, 2), [1, inf, 2], {}, [0, LN2, 0.6365141682948128]),
        (entropy(2, 2), [-inf, 1, -inf], {}, [0, 0, 0]),  # below -inf every value is out of range
        (entropy(2, 4), [inf, inf, 3], {}, [0, 0, LN2]),
        (weighted_delay(2), [1, 2, 3, 4], {}, [nan, nan, 5 / 3, 8 / 3]),
        (weighted_delay(2), [1, 2, 3, nan], {}, [nan, nan, 5 / 3, 8 / 3]),
        (weighted_delay(2), [1, nan, 3, 4, 5], {"flags": STRICT | SKIP_NAN}, [nan, nan, nan, nan, 11 / 3]),
        (weighted_delay(2), [1, 2, 3, 4], {"start": 3}, [nan, nan, nan, 8 / 3]),
        (weighted_delay(1), [1, 2, 3], {"groups": 3}, [nan, nan, nan]),
        (weighted_delay(0), [1, 2, 3], {}, [nan] * 3),
        (weighted_delay(3), [1, 2, 3], {}, [nan] * 3),
        (weighted_delay(HUGE), [1, 2, 3], {}, [nan] * 3),
        (weighted_delay(2), [1, inf, 3, -inf], {}, [nan, nan, inf, inf]),
    ],
)
def test_worked_examples(func, x, ctx, expected, dtype):
    algo.set_ctx(**ctx)
    r = call(func, x, dtype=dtype)
    np.testing.assert_allclose(r, np.asarray(expected, dtype=dtype), rtol=1e-6 if dtype == np.float32 else 1e-15)


def _random_case(rng, dtype):
    size = int(rng.integers(0, 250))
    if rng.random() < 0.5:
        x = rng.choice([-2.0, -1.0, -0.0, 0.0, 1.0, 2.5, 3.0], size=size)
    else:
        x = rng.normal(size=size) * 100
    x[rng.random(size) < rng.choice([0.0, 0.05, 0.3])] = nan
    if size and rng.random() < 0.2:
        x[rng.integers(0, size)] = rng.choice([inf, -inf])
    ctx = dict(
        start=int(rng.integers(-40, 41)) if rng.random() < 0.6 else 0,
        end=int(rng.integers(-10, 60)) if rng.random() < 0.3 else 0,
        groups=int(rng.choice([0, 1, 3, 7])),
        flags=int(rng.integers(0, 4)),
    )
    return x.astype(dtype), int(rng.choice([0, 1, 2, 3, 7, 30, 300])), ctx


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", ["entropy", "weighted_delay"])
def test_random_contexts_match_reference(name, dtype):
    rng = np.random.default_rng([len(name), np.dtype(dtype).itemsize])
    for _ in range(50):
        x, n, ctx = _random_case(rng, dtype)
        bins = [0, 1, 2, 3, 7, 64, 65, 1000, HUGE][rng.integers(9)]
        algo.set_ctx(**ctx)
        if name == "entropy":
            got, expected = call(entropy(n, bins), x, dtype=dtype), ref_entropy(x, n, bins, **ctx)
        else:
            got, expected = call(weighted_delay(n), x, dtype=dtype), ref_weighted_delay(x, n, **ctx)
        try:
            assert_same_bits(got, expected)
        except AssertionError as exc:
            raise AssertionError(f"{name} periods={n} bins={bins} size={len(x)} {ctx}: {exc}") from None


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_weighted_delay_of_long_blocks_matches_reference(dtype):
    # Blocks long enough for the outputs formed many vectors at a time, then one vector, then one
    # by one; NaN and infinities among the lags.
    rng = np.random.default_rng([3, np.dtype(dtype).itemsize])
    x = rng.normal(size=3 * 701) * 100
    x[rng.random(x.size) < 0.004] = nan
    x[[50, 900]] = inf, -inf
    x = x.astype(dtype)
    for n in (1, 7, 30, 200):
        for ctx in (dict(start=0, end=0, groups=3), dict(start=97, end=-5, groups=3)):
            algo.set_ctx(**ctx)
            assert_same_bits(call(weighted_delay(n), x, dtype=dtype), ref_weighted_delay(x, n, **ctx))


@pytest.mark.parametrize("func, params", [(algo.entropy, (3, 4)), (algo.weighted_delay, (2,))])
def test_list_mode_and_length_mismatch(func, params):
    xs = [np.array([3.0, 1, 2, 5]), np.array([1.0, 2, 4])]
    rs = [np.empty(4), np.empty(3)]
    assert func(rs, xs, *params) is None
    for r, x in zip(rs, xs):
        np.testing.assert_array_equal(r, call(func, x, *params))
    r = np.full(3, -7.0)
    with pytest.raises(ValueError, match=r"^result length \(3\) should be the same as as input length \(4\)$"):
        func(r, xs[0], *params)
    assert (r == -7).all()
