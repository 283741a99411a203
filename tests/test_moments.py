"""Rolling z-score, skewness, kurtosis and central moment."""

import time

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import SKIP_NAN, STRICT
from reference import assert_same_bits, ref_moments

nan, inf = np.nan, np.inf
BOTH = SKIP_NAN | STRICT
BIG = 2**64 - 1
SENTINEL = -7.0
LEAST = {"zscore": 2, "skewness": 3, "kurtosis": 4, "moment": 2}


def ctx(**kw):
    ma_lib.set_ctx(**{"start": 0, "end": 0, "groups": 0, "flags": 0, **kw})


def call(name, x, *args, dtype=np.float64):
    x = np.asarray(x, dtype=dtype)
    r = np.full(len(x), SENTINEL, dtype=dtype)
    assert getattr(ma_lib, name)(r, x, *args) is None
    return r


@pytest.mark.parametrize(
    "name, params, doc",
    [
        ("zscore", "r, input, periods", "Calculate rolling Z-Score over a moving window"),
        ("skewness", "r, input, periods", "Calculate rolling sample Skewness over a moving window"),
        ("kurtosis", "r, input, periods", "Calculate rolling sample excess Kurtosis over a moving window"),
        ("moment", "r, input, periods, k", "Calculate rolling k-th central moment over a moving window"),
    ],
)
def test_signature_shape_and_doc(name, params, doc):
    func = getattr(ma_lib, name)
    assert func.__doc__ == doc
    assert func.__text_signature__ == "(" + params + ")"
    row = ma_lib._algo._functions[name]
    assert (row["shape"], row["axis"], row["float32"]) == ("one_input", "time_series", True)

@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "name, x, args, kw, expected",
    [
        ("zscore", [1, 2, 3], (3,), {}, [nan, nan, 1]),
        ("zscore", [5, 5, 5, 5], (3,), {}, [nan, nan, 0, 0]),
        ("zscore", [1, 2, 3], (3,), {"flags": SKIP_NAN}, [nan, 0.7071067811865475, 1]),
        ("zscore", [1, nan, 3, 5], (2,), {"flags": SKIP_NAN}, [nan, nan, 0.7071067811865475, 0.7071067811865475]),
        ("zscore", [1, nan, 3, 5], (2,), {"flags": BOTH}, [nan, nan, nan, 0.7071067811865475]),
        # the fixed window reads history before start
        ("zscore", [1, 2, 3], (3,), {"start": 2}, [nan, nan, 1]),
        ("zscore", [1, 2, 3], (3,), {"start": 2, "flags": SKIP_NAN}, [nan, nan, nan]),
        ("skewness", [1, 2, 3], (3,), {}, [nan, nan, 0]),
        ("skewness", [1, 1, 4], (3,), {}, [nan, nan, 1.7320508075688772]),
        ("skewness", [2, 2, 2], (3,), {}, [nan, nan, 0]),
        ("kurtosis", [1, 2, 3, 4], (4,), {}, [nan, nan, nan, -1.2]),
        ("kurtosis", [1, 2, 3, 4], (3,), {}, [nan] * 4),
        ("kurtosis", [1, 2, 3, 4], (3,), {"flags": SKIP_NAN}, [nan] * 4),
        ("kurtosis", [3, 3, 3, 3], (4,), {}, [nan, nan, nan, 0]),
        ("moment", [1, 3], (2, 2), {}, [nan, 1]),
        ("moment", [1, 3], (2, 3), {}, [nan, 0]),
        ("moment", [1, 3, 8], (2, 0), {}, [nan, 0, 0]),
        ("moment", [1, 3, 8], (3, 2), {"flags": SKIP_NAN}, [nan, 1, 26 / 3]),
        ("moment", [1, nan, 3, 8], (2, 2), {"flags": BOTH}, [nan, nan, nan, 6.25]),
        # a NaN at the current position leaves NaN, whatever the rest of the window holds
        ("moment", [1, 3, nan], (5, 2), {"flags": SKIP_NAN}, [nan, 1, nan]),
        ("zscore", [1, 3, nan], (5,), {"flags": SKIP_NAN}, [nan, 0.7071067811865475, nan]),
        # without the strict flag the NaN-skipping window grows up to periods
        ("skewness", [1, 1, 4, nan], (9,), {"flags": SKIP_NAN}, [nan, nan, 1.7320508075688772, nan]),
        ("skewness", [1, 1, 4], (9,), {"flags": BOTH}, [nan, nan, nan]),
    ],
)
def test_worked_examples(name, x, args, kw, expected, dtype):
    ctx(**kw)
    r = call(name, x, *args, dtype=dtype)
    np.testing.assert_allclose(r, np.asarray(expected, dtype=dtype), rtol=1e-6 if dtype == np.float32 else 1e-14,
                               atol=1e-6 if dtype == np.float32 else 1e-14)


@pytest.mark.parametrize("name", ["zscore", "skewness", "kurtosis", "moment"])
@pytest.mark.parametrize("flags", [0, SKIP_NAN, STRICT, BOTH])
@pytest.mark.parametrize("periods", [0, 1, 2, 3, BIG])
def test_windows_below_the_least_count_are_nan(name, flags, periods):
    ctx(flags=flags)
    args = (periods, 2) if name == "moment" else (periods,)
    r = call(name, np.arange(1.0, 9.0), *args)
    if periods < LEAST[name] or (periods == BIG and flags != SKIP_NAN):
        assert np.isnan(r).all()
    else:
        assert not np.isnan(r[-1])


def test_an_infinity_spoils_only_the_windows_that_hold_it():
    x, clean = [1, 2, inf, 4, 5, 6, 7, 8, 9], np.arange(1.0, 10.0)
    for name, args in (("zscore", ()), ("skewness", ()), ("kurtosis", ()), ("moment", (2,))):
        r = call(name, x, 4, *args)
        assert np.isnan(r[:6]).all(), name
        np.testing.assert_allclose(r[6:], call(name, clean, 4, *args)[6:], rtol=1e-12, err_msg=name)


def _two_pass_moments(x, n, k, flags):
    """The population k-th central moment of each window, mean first, in float64."""
    out = np.full(len(x), nan)
    valid = ~np.isnan(x)
    for i in range(len(x)):
        if not valid[i]:
            continue
        if flags & SKIP_NAN:
            window = x[: i + 1][valid[: i + 1]][-n:]
            span = i + 1 - np.flatnonzero(valid[: i + 1])[-len(window)]
            if len(window) < 2 or (flags & STRICT and (len(window) < n or span != n)):
                continue
        else:
            window = x[max(i + 1 - n, 0) : i + 1]
            if i + 1 < n or np.isnan(window).any():
                continue
        with np.errstate(invalid="ignore"):
            out[i] = np.mean((window - np.mean(window)) ** k)
    return out


@pytest.mark.parametrize("dtype, rtol", [(np.float64, 1e-12), (np.float32, 2e-4)])
@pytest.mark.parametrize("flags", [0, SKIP_NAN, BOTH])
@pytest.mark.parametrize("infinities", [{10: inf}, {10: -inf}, {10: inf, 12: -inf}, {10: inf, 11: inf}])
def test_moment_recovers_once_an_infinity_has_left_the_window(infinities, flags, dtype, rtol):
    rng = np.random.default_rng(8)
    x = rng.normal(5.0, 2.0, 60)
    x[[20, 33, 34]] = nan  # NaN positions inside later windows
    for position, value in infinities.items():
        x[position] = value
    x = x.astype(dtype)
    ctx(flags=flags)
    for k in (2, 3):
        r = call("moment", x, 5, k, dtype=dtype)
        expected = _two_pass_moments(x.astype(np.float64), 5, k, flags)
        # the running sum of a window beside a value of 5 with spread 2
        scale = 2.0**k * (1e-12 if dtype == np.float64 else 1e-4)
        np.testing.assert_allclose(r, expected, rtol=rtol, atol=scale)
        assert np.isfinite(r[max(infinities) + 5 :]).sum() > 25  # values again once it has left
        # windows before the infinity keep their bits
        assert_same_bits(r[:10], call("moment", x[:10], 5, k, dtype=dtype))
        assert_same_bits(r, ref_moments("moment", x, 5, flags=flags, k=k))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_moment_of_huge_order_returns_promptly_near_one(dtype):
    # deviations within an ulp or two of ±1: the magnitude of the powers moves an ulp per
    # multiplication, for up to ~10^18 of them
    eps = np.finfo(dtype).eps
    devs = np.array([1, 1 + eps, 1 + 2 * eps, 1 - eps / 2, 1 - eps], dtype=dtype)
    x = np.stack([devs, -devs], axis=1).ravel()  # the running sum returns to 0 after each pair
    for k in (BIG, BIG - 1, 2**63, 10**9, 10**9 + 1):
        t0 = time.perf_counter()
        r = call("moment", x, len(x), k, dtype=dtype)
        assert time.perf_counter() - t0 < 0.5, k
        if k % 2 == 0:  # even orders: no infinity of either sign to cancel
            assert not np.isnan(r[-1])
    if dtype == np.float64:  # (1 + 2 eps)**(10**9) is 1 + 4.4e-7
        assert 0.99 < call("moment", x, len(x), 10**9)[-1] < 1.01


@pytest.mark.parametrize("x", [[-3.0, 3.0], [1.0, 2.0], [1.0, 2.0, 0.0]])
def test_moment_of_huge_order_settles_without_walking_every_power(x):
    # powers of 3 overflow, powers of 0.5 underflow, powers of 1 and 0 stay; the parity of the
    # order decides the sign
    for k, walked in ((BIG, 2001), (BIG - 1, 2000)):
        t0 = time.perf_counter()
        r = call("moment", x, len(x), k)
        assert time.perf_counter() - t0 < 1.0
        assert_same_bits(r, ref_moments("moment", np.asarray(x), len(x), k=walked))
    np.testing.assert_array_equal(call("moment", [-3, 3], 2, BIG - 1), [nan, inf])


def _random_case(rng, dtype, name):
    size = int(rng.integers(0, 500))
    x = rng.normal(loc=rng.choice([0.0, 50.0]), scale=10, size=size)
    if rng.random() < 0.2:
        x = np.round(x / 10)  # repeated values: flat windows
    x[rng.random(size) < rng.choice([0.0, 0.05, 0.3])] = nan
    if rng.random() < 0.1 and size:
        x[rng.integers(0, size)] = rng.choice([inf, -inf])
    kw = dict(
        start=int(rng.integers(-30, 31)) if rng.random() < 0.7 else 0,
        end=int(rng.integers(-10, 60)) if rng.random() < 0.3 else 0,
        groups=int(rng.choice([0, 1, 2, 3, 7, 11, 40, 2000])),
        flags=int(rng.integers(0, 4)),
    )
    n = [0, 1, 2, 3, 4, 5, 9, 25, 300, BIG][rng.integers(10)]
    return x.astype(dtype), n, kw


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("flags", [0, SKIP_NAN, BOTH])
@pytest.mark.parametrize("n", [5, 100])
def test_moment_of_long_series_with_a_few_infinities_and_nan_matches_reference(n, flags, dtype):
    """Long stretches of whole windows of numbers, and windows where an infinity or a NaN comes or goes."""
    rng = np.random.default_rng(n)
    for _ in range(4):
        x = rng.normal(5.0, 2.0, 1500)
        x[rng.choice(x.size, 12, replace=False)] = rng.choice([inf, -inf, nan], 12)
        x = x.astype(dtype)
        ctx(flags=flags)
        for k in (2, 3):
            assert_same_bits(call("moment", x, n, k, dtype=dtype), ref_moments("moment", x, n, k=k, flags=flags))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", ["zscore", "skewness", "kurtosis", "moment"])
def test_random_contexts_match_reference(name, dtype):
    rng = np.random.default_rng({"zscore": 31, "skewness": 32, "kurtosis": 33, "moment": 34}[name])
    for _ in range(50):
        x, n, kw = _random_case(rng, dtype, name)
        ctx(**kw)
        if name == "moment":
            k = int(rng.integers(0, 6))
            actual, expected = call(name, x, n, k, dtype=dtype), ref_moments(name, x, n, k=k, **kw)
        else:
            actual, expected = call(name, x, n, dtype=dtype), ref_moments(name, x, n, **kw)
        assert_same_bits(actual, expected)


@pytest.mark.parametrize("name", ["zscore", "skewness", "kurtosis"])
def test_float32_in_32_bit_arithmetic(name):
    rng = np.random.default_rng(6)
    x = (rng.normal(100, 3, size=3000)).astype(np.float32)
    ctx(groups=5)
    expected = ref_moments(name, x, 12, groups=5)
    wide = ref_moments(name, x.astype(np.float64), 12, groups=5).astype(np.float32)
    finite = ~np.isnan(expected)
    assert (wide[finite] != expected[finite]).any()
    assert_same_bits(call(name, x, 12, dtype=np.float32), expected)


@pytest.mark.parametrize("name, args", [("zscore", (3,)), ("skewness", (3,)), ("kurtosis", (4,)), ("moment", (3, 2))])
def test_length_mismatch_leaves_r_untouched(name, args):
    r = np.full(10, SENTINEL)
    with pytest.raises(ValueError, match=r"^result length \(10\) should be the same as as input length \(12\)$"):
        getattr(ma_lib, name)(r, np.ones(12), *args)
    assert (r == SENTINEL).all()


@pytest.mark.parametrize("name, args", [("zscore", (4,)), ("kurtosis", (5,)), ("moment", (4, 3))])
def test_list_mode_matches_single_calls(name, args):
    ctx(groups=3, start=2, flags=SKIP_NAN)
    rng = np.random.default_rng(9)
    xs = [rng.normal(50, 30, size=n).astype(np.float32) for n in (0, 1, 5, 31, 64, 200)]
    rs = [np.full(len(x), SENTINEL, np.float32) for x in xs]
    assert getattr(ma_lib, name)(rs, xs, *args) is None
    for r, x in zip(rs, xs):
        assert_same_bits(r, call(name, x, *args, dtype=np.float32))
