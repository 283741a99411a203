"""Rolling beta, alpha and Sharpe ratio."""

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import SKIP_NAN, STRICT
from reference import assert_same_bits, ref_relative

nan, inf = np.nan, np.inf
BOTH = SKIP_NAN | STRICT
DTYPES = [np.float64, np.float32]


def run(func, inputs, periods, dtype=np.float64, **ctx):
    ma_lib.set_ctx(**ctx)
    inputs = [np.asarray(a, dtype=dtype) for a in inputs]
    r = np.full(len(inputs[0]), -7.0, dtype=dtype)
    assert getattr(ma_lib, func)(r, *inputs, periods) is None
    return r


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize(
    "func, inputs, periods, ctx, expected",
    [
        ("beta", ([2, 4, 6], [1, 2, 3]), 3, {}, [nan, 2, 2]),
        ("alpha", ([2, 4, 6], [1, 2, 3]), 3, {}, [nan, 0, 0]),
        ("beta", ([2, 4, 6], [1, 2, 3]), 3, {"flags": STRICT}, [nan, nan, 2]),
        ("alpha", ([2, 4, 6], [1, 2, 3]), 3, {"flags": STRICT}, [nan, nan, 0]),
        ("alpha", ([3, 5, 7], [1, 2, 3]), 2, {}, [nan, 1, 1]),
        # a constant benchmark: the denominator is exactly 0
        ("beta", ([1, 5, 3], [2, 2, 2]), 3, {}, [nan, nan, nan]),
        ("alpha", ([1, 5, 3], [2, 2, 2]), 3, {}, [nan, nan, nan]),
        # a NaN in either series removes the pair
        ("beta", ([2, 4, nan, 8, 10], [1, 2, 3, 4, 5]), 2, {}, [nan, 2, nan, nan, 2]),
        ("beta", ([2, 4, nan, 8, 10], [1, 2, 3, 4, 5]), 2, {"flags": SKIP_NAN}, [nan, 2, nan, 2, 2]),
        ("beta", ([2, 4, 6, 8], [1, 2, nan, 4]), 2, {"flags": BOTH}, [nan, 2, nan, nan]),
        ("sharpe", ([1, 2, 3],), 3, {}, [nan, 3, 2 / (2 / 3) ** 0.5]),
        ("sharpe", ([2, 2, 2],), 3, {}, [nan, nan, nan]),
        ("sharpe", ([1, nan, 3, 5],), 2, {}, [nan, nan, nan, 4]),
        ("sharpe", ([1, nan, 3, 5],), 2, {"flags": SKIP_NAN}, [nan, nan, 2, 4]),
        ("sharpe", ([1, nan, 3, 5],), 2, {"flags": BOTH}, [nan, nan, nan, 4]),
        ("sharpe", ([1, inf, 3],), 2, {}, [nan, nan, nan]),
        # values before start serve as history in the fixed window, and in the walk back
        ("sharpe", ([1, 2, 3, 4],), 2, {"start": 2}, [nan, nan, 5, 7]),
        ("sharpe", ([1, 2, 3, 4],), 2, {"start": 2, "flags": SKIP_NAN}, [nan, nan, 5, 7]),
        ("beta", ([2, 4, 6, 9], [1, 2, 3, 4]), 2**64 - 1, {}, [nan, 2, 2, 2.3]),
        ("beta", ([2, 4, 6, 9], [1, 2, 3, 4]), 2**64 - 1, {"flags": SKIP_NAN}, [nan, 2, 2, 2.3]),
        ("sharpe", ([1, 2, 3],), 2**64 - 1, {"flags": STRICT}, [nan, nan, nan]),
        ("sharpe", ([1, 2, 3],), 2**64 - 1, {"flags": BOTH}, [nan, nan, nan]),
    ],
)
def test_worked_examples(func, inputs, periods, ctx, expected, dtype):
    r = run(func, inputs, periods, dtype, **ctx)
    np.testing.assert_allclose(r, np.asarray(expected, dtype=dtype), rtol=1e-6 if dtype == np.float32 else 1e-14)


def panel(n, dtype, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(0, 0.02, n)
    y = 1.3 * x + rng.normal(0, 0.01, n)
    x[rng.random(n) < 0.08] = nan
    y[rng.random(n) < 0.08] = nan
    x[10:14] = 0.01  # constant benchmark stretch
    return y.astype(dtype), x.astype(dtype)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("func", ["beta", "alpha", "sharpe"])
@pytest.mark.parametrize("periods", [2, 3, 20, 2**64 - 1])
@pytest.mark.parametrize(
    "ctx", [{}, {"flags": STRICT}, {"flags": SKIP_NAN}, {"flags": BOTH}, {"groups": 7, "start": 9, "end": -3}]
)
def test_blocks_match_reference_to_the_bit(func, periods, ctx, dtype):
    # 7 securities of 43 bars and a short last block; the blocks side by side in the fixed window
    y, x = panel(7 * 43 + 5, dtype, seed=periods % 97)
    ctx = {"groups": 7, **ctx}
    inputs = (y,) if func == "sharpe" else (y, x)
    expected = ref_relative(func, *inputs, periods=periods, **ctx)
    assert_same_bits(run(func, inputs, periods, dtype, **ctx), expected)


@pytest.mark.parametrize("func, texts", [("beta", 2), ("alpha", 2), ("sharpe", 1)])
@pytest.mark.parametrize("periods", [0, 1])
def test_periods_below_two_are_invalid(func, texts, periods):
    r = np.full(4, -7.0)
    with pytest.raises(ValueError) as info:
        getattr(ma_lib, func)(r, *[np.ones(4)] * texts, periods)
    assert info.value.args == ("invalid period: %s requires periods >= 2, got %d" % (func, periods),)
    assert (r == -7).all()


@pytest.mark.parametrize("func", ["beta", "alpha"])
def test_length_mismatch_names_r_and_input(func):
    r = np.full(5, -7.0)
    with pytest.raises(ValueError, match=r"result length \(5\) should be the same as as input length \(5\)$"):
        getattr(ma_lib, func)(r, np.ones(5), np.ones(6), 3)
    with pytest.raises(ValueError, match=r"result length \(5\) should be the same as as input length \(4\)$"):
        getattr(ma_lib, func)(r, np.ones(4), np.ones(5), 0)  # lengths come before periods
    assert (r == -7).all()
