"""The block frame shared by the time-series kernels: position range, blocks, flags."""

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import SKIP_NAN, STRICT
from reference import assert_same_bits, ref_ma, ref_product

nan = np.nan


def computed(r):
    return np.flatnonzero(~np.isnan(r)).tolist()


def run_ma(x, periods, dtype=np.float64):
    x = np.asarray(x, dtype=dtype)
    r = np.full(len(x), -7.0, dtype=dtype)
    assert ma_lib.ma(r, x, periods) is None
    return r


@pytest.mark.parametrize(
    "start, end, expected",
    [
        (0, 0, list(range(10))),
        (-3, 0, [7, 8, 9]),
        (3, 7, [3, 4, 5, 6]),
        (-3, -1, [7, 8]),
        (0, 1, [0]),
        # a positive start is clamped to the last position, never past it
        (12, 0, [9]),
        (9, 0, [9]),
        (2**31 - 1, 0, [9]),
        # a negative start before the block start computes from position 0
        (-12, 0, list(range(10))),
        (-(2**31), 0, list(range(10))),
        (0, 12, list(range(10))),
        # empty ranges
        (0, -12, []),
        (0, -(2**31), []),
        (5, 3, []),
        (4, 4, []),
        (-3, 7, []),
    ],
)
def test_position_range_of_a_block(start, end, expected):
    ma_lib.set_ctx(start=start, end=end)
    r = run_ma(np.ones(10), 2)
    assert computed(r) == expected
    assert (r[expected] == 1.0).all()


def test_negative_start_applies_to_every_block():
    ma_lib.set_ctx(start=-3, groups=2)
    x = np.arange(20.0)
    r = run_ma(x, 2)
    assert computed(r) == [7, 8, 9, 17, 18, 19]
    # the positions before start serve as history of the fixed window
    np.testing.assert_array_equal(r[[7, 8, 9, 17, 18, 19]], [6.5, 7.5, 8.5, 16.5, 17.5, 18.5])


def test_groups_split_with_shorter_last_block():
    # N = 10, groups = 3: blocks 0-2, 3-5, 6-8 and a last block holding only position 9
    ma_lib.set_ctx(groups=3)
    r = run_ma(np.arange(1.0, 11.0), 2)
    np.testing.assert_array_equal(r, [1, 1.5, 2.5, 4, 4.5, 5.5, 7, 7.5, 8.5, 10])


def test_range_is_taken_per_block_length():
    # blocks of 3, 3, 3 and 1; start = -2 is position 1 of the long blocks and 0 of the last
    ma_lib.set_ctx(groups=3, start=-2)
    r = run_ma(np.arange(1.0, 11.0), 2)
    assert computed(r) == [1, 2, 4, 5, 7, 8, 9]
    np.testing.assert_array_equal(r[[1, 2, 4, 5, 7, 8, 9]], [1.5, 2.5, 4.5, 5.5, 7.5, 8.5, 10])


@pytest.mark.parametrize(
    "n, groups",
    [(4, 10), (5, 4), (5, 5), (3, 2**32 - 1)],
    ids=["fewer-elements-than-groups", "block-length-rounds-down-to-1", "one-per-group", "max-groups"],
)
def test_blocks_of_one_element(n, groups):
    # block length N // groups is 1 (or N < groups): every element is its own security
    ma_lib.set_ctx(groups=groups, start=5)
    x = np.arange(1.0, n + 1.0)
    np.testing.assert_array_equal(run_ma(x, 3), x)
    r = np.full(n, -7.0)
    ma_lib.product(r, x, 3)
    np.testing.assert_array_equal(r, x)


def test_groups_zero_is_one_block():
    x = np.arange(1.0, 9.0)
    ma_lib.set_ctx(groups=1)
    one = run_ma(x, 3)
    ma_lib.set_ctx(groups=0)
    np.testing.assert_array_equal(run_ma(x, 3), one)
    np.testing.assert_array_equal(one, [1, 1.5, 2, 3, 4, 5, 6, 7])


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("func", [ma_lib.ma, ma_lib.product])
def test_windows_never_cross_a_block_boundary(func, dtype):
    # a panel computed at once (blocks side by side, odd blocks and partial tiles alone) equals
    # each block computed on its own
    rng = np.random.default_rng(7)
    groups, length = 37, 250
    x = rng.uniform(0.9, 1.1, size=groups * length).astype(dtype)
    x[rng.random(x.size) < 0.05] = nan
    x[rng.random(x.size) < 0.01] = 0
    for flags in (0, SKIP_NAN, STRICT, SKIP_NAN | STRICT):
        ma_lib.set_ctx(groups=groups, flags=flags, start=3)
        panel = np.full_like(x, -1)
        func(panel, x, 20)
        ma_lib.set_ctx(groups=1)
        for g in range(groups):
            block = slice(g * length, (g + 1) * length)
            alone = np.full_like(x[block], -1)
            func(alone, x[block], 20)
            assert_same_bits(panel[block], alone)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_a_block_read_value_by_value_keeps_the_sign_of_its_zeros(dtype):
    # Under the skip-NaN window a block with a NaN among the next values is read value by value;
    # its values must reach the rule bit for bit, -0 too: the residual of a -0 among zeros is
    # -0, side by side as alone.
    groups, length = 8, 40
    y = np.full(groups * length, -0.0, dtype=dtype)
    x = np.tile(np.arange(length, dtype=dtype), groups)
    x[[5, length + 17, 6 * length + 30]] = nan
    ma_lib.set_ctx(groups=groups, flags=SKIP_NAN)
    panel = np.full_like(y, -1)
    ma_lib.regresi(panel, y, x, 3)
    ma_lib.set_ctx(groups=1, flags=SKIP_NAN)
    for g in range(groups):
        block = slice(g * length, (g + 1) * length)
        alone = np.full_like(y[block], -1)
        ma_lib.regresi(alone, y[block], x[block], 3)
        assert np.signbit(alone[~np.isnan(alone)]).all()
        assert_same_bits(panel[block], alone)


# Bit 4 (the positions window) gives way to the skip-NaN flag; a count in the upper half means
# nothing without bit 4.
@pytest.mark.parametrize("flags, same_as", [(8, 0), (3 << 32, 0), (7, 3), (2**64 - 1, 3), (8 | SKIP_NAN, SKIP_NAN)])
def test_only_the_window_flags_count(flags, same_as):
    x = np.array([1, nan, 3, 4, 5, 6, 0, nan, nan, 2])
    ma_lib.set_ctx(flags=same_as)
    expected_ma, expected_prod = run_ma(x, 3), np.full(10, -7.0)
    ma_lib.product(expected_prod, x, 3)
    ma_lib.set_ctx(flags=flags)
    got_prod = np.full(10, -7.0)
    ma_lib.product(got_prod, x, 3)
    assert_same_bits(run_ma(x, 3), expected_ma)
    assert_same_bits(got_prod, expected_prod)


def test_skip_nan_window_drops_leading_nan():
    # n = 3 over 1, NaN, 2, 3, 4: at position 3 the window spans 0..3 (3 values in 4 positions),
    # at position 4 it spans 2..4 once the NaN at 1 has become a leading NaN
    x = [1, nan, 2, 3, 4]
    ma_lib.set_ctx(flags=SKIP_NAN)
    np.testing.assert_array_equal(run_ma(x, 3), [1, nan, 1.5, 2, 3])
    ma_lib.set_ctx(flags=SKIP_NAN | STRICT)
    np.testing.assert_array_equal(run_ma(x, 3), [nan, nan, nan, nan, 3])


def test_skip_nan_window_never_reaches_before_start():
    x = [5, 6, 1, 2, 3]
    ma_lib.set_ctx(start=2, flags=SKIP_NAN)
    np.testing.assert_array_equal(run_ma(x, 3), [nan, nan, 1, 1.5, 2])
    ma_lib.set_ctx(start=2, flags=SKIP_NAN | STRICT)
    np.testing.assert_array_equal(run_ma(x, 3), [nan, nan, nan, nan, 2])
    # the fixed window takes positions before start as history
    ma_lib.set_ctx(start=2, flags=STRICT)
    np.testing.assert_array_equal(run_ma(x, 3), [nan, nan, 4, 3, 2])


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("func", [ma_lib.ma, ma_lib.product])
@pytest.mark.parametrize("periods", [0, 1, 5])
def test_empty_arrays(func, dtype, periods):
    ma_lib.set_ctx(start=-3, end=2, groups=3, flags=3)
    r = np.empty(0, dtype=dtype)
    assert func(r, np.empty(0, dtype=dtype), periods) is None


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_prefill_is_nan_outside_range(dtype):
    # whatever r held before, positions outside the range become NaN
    ma_lib.set_ctx(start=2, end=-2, groups=2)
    x = np.arange(1.0, 13.0, dtype=dtype)
    for func, ref in ((ma_lib.ma, ref_ma), (ma_lib.product, ref_product)):
        r = np.full(12, 99.0, dtype=dtype)
        func(r, x, 2)
        assert computed(r) == [2, 3, 8, 9]
        assert_same_bits(r, ref(x, 2, start=2, end=-2, groups=2))
