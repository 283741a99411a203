"""Rolling maximum drawdown."""

import numpy as np
import pytest

import morvane_algo as algo
from morvane_algo import SKIP_NAN, STRICT
from reference import assert_same_bits
from reference_order import call, ref_max_drawdown

nan, inf = np.nan, np.inf
BOTH = SKIP_NAN | STRICT


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "x, periods, ctx, expected",
    [
        ([10, 8, 12, 9], 3, {}, [0, -0.2, -0.2, -0.25]),
        ([10, 8, 12, 9], 1, {}, [0, 0, 0, 0]),
        ([1, 2, 3, 4], 2, {}, [0, 0, 0, 0]),
        ([10, nan, 8, 9, 7], 3, {}, [0, nan, nan, nan, -2 / 9]),
        ([10, nan, 8, 9, 7], 3, {"flags": SKIP_NAN}, [0, nan, -0.2, 0, -2 / 9]),
        # the strict test counts from start, although the window reaches before it
        ([10, 8, 12, 9, 6, 3], 3, {"start": 2, "flags": STRICT}, [nan, nan, nan, nan, -0.5, -2 / 3]),
        ([10, 5, 12, 9], 3, {"start": 2}, [nan, nan, -0.5, -0.25]),
        ([10, 5, 4, 8], 2**64 - 1, {}, [0, -0.5, -0.6, -0.6]),
        ([10, 5, 4, 8], 2**64 - 1, {"flags": STRICT}, [nan] * 4),
        # a zero peak: 0 / 0 changes nothing, a fall below it is minus infinity
        ([0, 0, -1, 0], 4, {}, [0, 0, -inf, -inf]),
        ([-4, -5, -2, -3], 4, {}, [0, 0, 0, 0]),
        ([inf, 1, 2], 3, {}, [0, 0, 0]),
        ([1, -inf, 2], 3, {}, [0, -inf, -inf]),
    ],
)
def test_worked_examples(x, periods, ctx, expected, dtype):
    algo.set_ctx(**ctx)
    r = call(algo.max_drawdown, x, periods, dtype=dtype)
    np.testing.assert_allclose(r, np.asarray(expected, dtype=dtype), rtol=1e-6 if dtype == np.float32 else 1e-15)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_random_contexts_match_reference(dtype):
    rng = np.random.default_rng(np.dtype(dtype).itemsize)
    for _ in range(80):
        size = int(rng.integers(0, 300))
        if rng.random() < 0.3:
            x = rng.choice([-1.0, -0.0, 0.0, 1.0, 2.0, 3.5, inf, -inf], size=size)
        else:
            x = 100 * np.exp(np.cumsum(rng.normal(scale=0.05, size=size)))
        x[rng.random(size) < rng.choice([0.0, 0.05, 0.3])] = nan
        x = x.astype(dtype)
        n = int(rng.choice([1, 2, 3, 7, 30, 500]))
        ctx = dict(
            start=int(rng.integers(-40, 41)) if rng.random() < 0.6 else 0,
            end=int(rng.integers(-10, 60)) if rng.random() < 0.3 else 0,
            groups=int(rng.choice([0, 1, 3, 7])),
            flags=int(rng.integers(0, 4)),
        )
        algo.set_ctx(**ctx)
        try:
            assert_same_bits(call(algo.max_drawdown, x, n, dtype=dtype), ref_max_drawdown(x, n, **ctx))
        except AssertionError as exc:
            raise AssertionError(f"periods={n} size={size} {ctx}: {exc}") from None


def test_errors_leave_r_untouched_and_list_mode():
    r = np.full(4, -7.0)
    with pytest.raises(ValueError) as err:
        algo.max_drawdown(r, np.ones(4), 0)
    assert err.value.args == ("invalid period: max_drawdown requires periods >= 1, got 0",)
    # the length is checked first
    with pytest.raises(ValueError, match=r"^result length \(4\) should be the same as as input length \(5\)$"):
        algo.max_drawdown(r, np.ones(5), 0)
    assert (r == -7).all()
    xs = [np.array([4.0, 2, 3], dtype=np.float32), np.array([1.0, 0.5], dtype=np.float32)]
    rs = [np.empty(3, dtype=np.float32), np.empty(2, dtype=np.float32)]
    assert algo.max_drawdown(rs, xs, 2) is None
    np.testing.assert_array_equal(rs[0], [0, -0.5, 0])
    np.testing.assert_array_equal(rs[1], [0, -0.5])
    with pytest.raises(ValueError, match="^invalid period: max_drawdown requires periods >= 1, got 0$"):
        algo.max_drawdown(rs, xs, 0)
