"""Moving average and moving product."""

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import SKIP_NAN, STRICT
from reference import assert_same_bits, block_bounds, position_range, ref_ma, ref_product

nan, inf = np.nan, np.inf
BOTH = SKIP_NAN | STRICT
FUNCS = {"ma": (ma_lib.ma, ref_ma), "product": (ma_lib.product, ref_product)}


def run(func, x, periods, dtype=np.float64):
    x = np.asarray(x, dtype=dtype)
    before = x.copy()
    r = np.full(len(x), -7.0, dtype=dtype)
    assert func(r, x, periods) is None
    np.testing.assert_array_equal(x, before)
    return r


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "func, x, periods, ctx, expected",
    [
        ("ma", [1, 2, 3, 4, 5], 3, {}, [1, 1.5, 2, 3, 4]),
        ("ma", [1, 2, 3, 4, 5], 3, {"flags": STRICT}, [nan, nan, 2, 3, 4]),
        # a NaN spoils every fixed window that holds it
        ("ma", [1, nan, 3, 4, 5, 6], 3, {}, [1, nan, nan, nan, 4, 5]),
        ("ma", [1, nan, 3, 4, 5, 6], 3, {"flags": SKIP_NAN}, [1, nan, 2, 8 / 3, 4, 5]),
        ("ma", [1, nan, 3, 4, 5, 6], 3, {"flags": BOTH}, [nan, nan, nan, nan, 4, 5]),
        # the partial window at a block start counts from position 0, also after start
        ("ma", [1, 2, 3, 4, 5], 3, {"start": 1}, [nan, 1.5, 2, 3, 4]),
        ("ma", [1, 2, 3, 4], 2, {"start": 2}, [nan, nan, 2.5, 3.5]),
        ("ma", [1, 2, 3, 4], 2, {"start": 2, "flags": SKIP_NAN}, [nan, nan, 3, 3.5]),
        ("ma", [1, 2, 3, 4], 2, {"groups": 2}, [1, 1.5, 3, 3.5]),
        # an infinity that leaves the running sum leaves nothing behind
        ("ma", [1, inf, 1, 1, 1], 2, {}, [1, inf, inf, 1, 1]),
        ("ma", [1, 2, 3, 4], 0, {}, [nan] * 4),
        ("ma", [1, 2, 3, 4], 0, {"flags": SKIP_NAN}, [nan] * 4),
        ("ma", [1, 2, 3, 4], 0, {"flags": STRICT}, [nan] * 4),
        ("ma", [1, 2, 3, 4], 0, {"flags": BOTH}, [nan] * 4),
        ("ma", [1, 2, 3, 6], 9, {}, [1, 1.5, 2, 3]),
        ("ma", [1, 2, 3, 6], 9, {"flags": STRICT}, [nan] * 4),
        ("ma", [1, 2, 3, 6], 9, {"flags": SKIP_NAN}, [1, 1.5, 2, 3]),
        ("ma", [1, 2, 3, 6], 2**64 - 1, {}, [1, 1.5, 2, 3]),
        ("ma", [1, 2, 3, 6], 2**64 - 1, {"start": 2}, [nan, nan, 2, 3]),
        ("ma", [1, 2, 3, 6], 2**64 - 1, {"flags": STRICT}, [nan] * 4),
        ("ma", [1, nan, 3, 6], 2**64 - 1, {"flags": SKIP_NAN}, [1, nan, 2, 10 / 3]),
        ("product", [2, 3, 0, 4, 5], 2, {}, [2, 6, 0, 0, 20]),
        ("product", [2, 3, 0, 4, 5], 2, {"flags": STRICT}, [nan, 6, 0, 0, 20]),
        ("product", [2, 3, 0, 4, 5], 2, {"flags": SKIP_NAN}, [2, 6, 0, 0, 20]),
        ("product", [2, nan, 3, 4], 2, {}, [2, nan, nan, 12]),
        ("product", [2, nan, 3, 4], 2, {"flags": SKIP_NAN}, [2, nan, 6, 12]),
        ("product", [2, nan, 3, 4], 2, {"flags": BOTH}, [nan, nan, nan, 12]),
        ("product", [2, 3, 4, 5], 2, {"start": 2}, [nan, nan, 12, 20]),
        ("product", [2, 3, 4, 5], 2, {"start": 2, "flags": SKIP_NAN}, [nan, nan, 4, 20]),
        ("product", [2, 3, 4, 5], 9, {}, [2, 6, 24, 120]),
        ("product", [2, 3, 4, 5], 2**64 - 1, {"flags": STRICT}, [nan] * 4),
        # periods 0 is a cumulative product carried over NaN gaps, whatever the flags
        ("product", [nan, 2, nan, 3, 0, 5], 0, {}, [nan, 2, 2, 6, 0, 0]),
        ("product", [nan, 2, nan, 3, 0, 5], 0, {"flags": BOTH}, [nan, 2, 2, 6, 0, 0]),
        ("product", [2, 3, 4, 5], 0, {"start": 2}, [nan, nan, 4, 20]),
        ("product", [2, 3, 4, 5], 0, {"end": -1, "groups": 2}, [2, nan, 4, nan]),
        ("product", [2, 3, 4, 5, 6, 7], 1, {}, [2, 3, 4, 5, 6, 7]),
    ],
)
def test_worked_examples(func, x, periods, ctx, expected, dtype):
    ma_lib.set_ctx(**ctx)
    r = run(FUNCS[func][0], x, periods, dtype)
    np.testing.assert_allclose(r, np.asarray(expected, dtype=dtype), rtol=1e-7 if dtype == np.float32 else 0)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("ctx", [{}, {"start": 2, "end": -1, "groups": 2, "flags": BOTH}, {"start": -1}])
def test_ma_of_one_period_copies_the_whole_input(ctx, dtype):
    # periods 1: no blocks, no range, no flags; NaN copied as is
    ma_lib.set_ctx(**ctx)
    x = np.array([1.5, nan, -0.0, inf, 3.25, nan, 7, 8], dtype=dtype)
    uint = np.uint32 if dtype == np.float32 else np.uint64
    x.view(uint)[5] |= uint(3)  # a NaN with a payload
    np.testing.assert_array_equal(run(ma_lib.ma, x, 1, dtype).view(uint), x.view(uint))


@pytest.mark.parametrize("flags", [0, SKIP_NAN, STRICT, BOTH])
def test_product_window_with_zero_is_positive_zero(flags):
    r = run(ma_lib.product, [-0.0], 1)
    assert r[0] == 0 and not np.signbit(r[0])
    ma_lib.set_ctx(flags=flags)
    r = run(ma_lib.product, [3.0, -0.0, -2.0, 4.0], 2)
    assert not np.signbit(r[1:3]).any()
    np.testing.assert_array_equal(r, [nan if flags & STRICT else 3, 0, 0, -8])


def test_product_running_state_does_not_recover():
    # underflow to zero stays zero once the tiny values leave the window
    np.testing.assert_array_equal(run(ma_lib.product, [1e-200, 1e-200, 1, 1], 2), [1e-200, 0, 0, 0])
    # overflow to infinity stays infinite; in float32 already 1e30 * 1e30 overflows
    x = [1e30, 1e30, 1, 1]
    np.testing.assert_array_equal(run(ma_lib.product, x, 2, np.float32), [np.float32(1e30), inf, inf, inf])
    np.testing.assert_allclose(run(ma_lib.product, x, 2, np.float64), [1e30, 1e60, 1e30, 1])


def _float32_data(rng, size):
    x = (rng.random(size) * 1000 - 300).astype(np.float32)
    x[rng.random(size) < 0.08] = nan
    return x


@pytest.mark.parametrize("func", ["ma", "product"])
@pytest.mark.parametrize("flags", [0, SKIP_NAN, STRICT, BOTH])
def test_float32_computes_in_32_bit_arithmetic(func, flags):
    rng = np.random.default_rng(11)
    x = _float32_data(rng, 600)
    if func == "product":
        x = np.where(np.isnan(x), x, (x / 1000 + 1.0).astype(np.float32))
        x[::37] = 0
    call, ref = FUNCS[func]
    ma_lib.set_ctx(flags=flags, groups=3, start=5)
    expected = ref(x, 7, start=5, groups=3, flags=flags)
    # the data is such that 64-bit arithmetic rounded to float32 gives other bits
    wide = ref(x.astype(np.float64), 7, start=5, groups=3, flags=flags).astype(np.float32)
    finite = ~np.isnan(expected)
    assert (wide[finite] != expected[finite]).any()
    assert_same_bits(run(call, x, 7, np.float32), expected)


def _random_case(rng, dtype, func):
    n = int(rng.choice([0, 1, 2, 3, 5, 17, 25, 300]))
    size = int(rng.integers(0, 1000))
    groups = int(rng.choice([0, 1, 2, 3, 7, 11, 40, 2000]))
    start = int(rng.integers(-30, 31)) if rng.random() < 0.7 else 0
    end = int(rng.integers(-10, 60)) if rng.random() < 0.3 else 0
    flags = int(rng.integers(0, 4))
    if func == "ma":
        x = rng.normal(scale=100, size=size)
    else:
        x = rng.uniform(0.5, 2.0, size=size) * rng.choice([-1, 1], size=size)
        x[rng.random(size) < 0.04] = rng.choice([0.0, -0.0])
    x[rng.random(size) < rng.choice([0.0, 0.05, 0.3])] = nan
    if rng.random() < 0.2 and size:
        x[rng.integers(0, size)] = rng.choice([inf, -inf])
    return x.astype(dtype), n, dict(start=start, end=end, groups=groups, flags=flags)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("func", ["ma", "product"])
def test_random_contexts_match_reference(func, dtype):
    rng = np.random.default_rng(2024 + len(func) + np.dtype(dtype).itemsize)
    call, ref = FUNCS[func]
    for _ in range(100):
        x, n, ctx = _random_case(rng, dtype, func)
        ma_lib.set_ctx(**ctx)
        expected = ref(x, n, **ctx)
        try:
            assert_same_bits(run(call, x, n, dtype), expected)
        except AssertionError as exc:
            raise AssertionError(f"{func} periods={n} size={len(x)} {ctx}: {exc}") from None


def _window_values(x, i, lo, n, skip):
    """Values of the window at i, or None when no result is due there."""
    if not skip:
        w = x[max(lo, i - n + 1) : i + 1]
        return None if np.isnan(w).any() else w
    valid = x[lo : i + 1][~np.isnan(x[lo : i + 1])]
    return valid[-n:]


@pytest.mark.parametrize("flags", [0, SKIP_NAN, STRICT, BOTH])
def test_long_panel_against_direct_windows(flags):
    # no running state here: every window is cut out and summed or multiplied afresh
    rng = np.random.default_rng(5)
    groups, length, n, start = 40, 300, 12, 20
    x = rng.uniform(1, 2, size=groups * length)
    x[rng.random(x.size) < 0.03] = nan
    ma_lib.set_ctx(groups=groups, start=start, flags=flags)
    r_ma, r_prod = run(ma_lib.ma, x, n), run(ma_lib.product, x, n)
    exp_ma, exp_prod = np.full(x.size, nan), np.full(x.size, nan)
    for lo, hi in block_bounds(x.size, groups):
        s, e = position_range(hi - lo, start)
        for i in range(lo + s, lo + e):
            if np.isnan(x[i]):
                continue
            if flags & STRICT:
                w = x[i - n + 1 : i + 1]
                if i - n + 1 < (lo + s if flags & SKIP_NAN else lo) or np.isnan(w).any():
                    continue
            else:
                w = _window_values(x, i, lo + s if flags & SKIP_NAN else lo, n, flags & SKIP_NAN)
                if w is None:
                    continue
            exp_ma[i], exp_prod[i] = w.mean(), w.prod()
    np.testing.assert_allclose(r_ma, exp_ma, rtol=1e-12)
    np.testing.assert_allclose(r_prod, exp_prod, rtol=1e-12)
