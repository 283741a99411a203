"""The forward return label."""

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import SKIP_NAN, STRICT
from reference import assert_same_bits, ref_fret

nan = np.nan
DTYPES = [np.float64, np.float32]
OPEN, CLOSE, CALC = [10, 11, 12, 13], [11, 12, 13, 14], [1, 1, 1, 1]
BIG = 2**64 - 1


def run(open_, close, is_calc, delay, periods, dtype=np.float64, **ctx):
    ma_lib.set_ctx(**ctx)
    arrays = [np.asarray(a, dtype=dtype) for a in (open_, close, is_calc)]
    r = np.full(len(arrays[0]), -7.0, dtype=dtype)
    assert ma_lib.fret(r, *arrays, delay, periods) is None
    return r


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize(
    "open_, close, is_calc, delay, periods, ctx, expected",
    [
        (OPEN, CLOSE, CALC, 1, 2, {}, [2 / 11, 2 / 12, nan, nan]),
        (OPEN, CLOSE, CALC, 0, 1, {}, [0.1, 1 / 11, 1 / 12, 1 / 13]),
        (OPEN, CLOSE, CALC, 1, 1, {}, [1 / 11, 1 / 12, 1 / 13, nan]),
        (OPEN, CLOSE, CALC, 0, 0, {}, [nan] * 4),
        (OPEN, CLOSE, CALC, 3, 1, {}, [1 / 13, nan, nan, nan]),
        (OPEN, CLOSE, CALC, 1, 3, {}, [3 / 11, nan, nan, nan]),
        (OPEN, CLOSE, CALC, 4, 1, {}, [nan] * 4),
        # look-aheads that would wrap round to a small number stay beyond the block
        (OPEN, CLOSE, CALC, BIG, 1, {}, [nan] * 4),
        (OPEN, CLOSE, CALC, BIG, 2, {}, [nan] * 4),
        (OPEN, CLOSE, CALC, 1, BIG, {}, [nan] * 4),
        (OPEN, CLOSE, CALC, 2, BIG - 1, {}, [nan] * 4),
        (OPEN, CLOSE, CALC, BIG, BIG, {}, [nan] * 4),
        (OPEN, CLOSE, CALC, 0, BIG, {}, [nan] * 4),
        # the flag and the entry price gate the entry bar
        (OPEN, CLOSE, [1, 0, nan, -2], 0, 1, {}, [0.1, nan, nan, 1 / 13]),
        ([10, 0, nan, 13], CLOSE, CALC, 0, 1, {}, [0.1, nan, nan, 1 / 13]),
        (OPEN, [11, nan, 13, 14], CALC, 0, 2, {}, [nan, 2 / 11, 2 / 12, nan]),
        ([-10, 11, 12, 13], CLOSE, CALC, 0, 1, {}, [-2.1, 1 / 11, 1 / 12, 1 / 13]),
        # each security looks ahead within its own block
        (OPEN * 2, CLOSE * 2, CALC * 2, 1, 1, {"groups": 2}, [1 / 11, 1 / 12, 1 / 13, nan] * 2),
        (OPEN, CLOSE, CALC, 0, 2, {"end": -1}, [2 / 10, 2 / 11, nan, nan]),
        (OPEN, CLOSE, CALC, 0, 1, {"start": 2, "flags": SKIP_NAN | STRICT}, [nan, nan, 1 / 12, 1 / 13]),
    ],
)
def test_worked_examples(open_, close, is_calc, delay, periods, ctx, expected, dtype):
    r = run(open_, close, is_calc, delay, periods, dtype, **ctx)
    np.testing.assert_allclose(r, np.asarray(expected, dtype=dtype), rtol=1e-6 if dtype == np.float32 else 1e-15)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("delay, periods", [(0, 1), (1, 5), (3, 2), (0, 30)])
def test_panel_matches_reference_to_the_bit(delay, periods, dtype):
    rng = np.random.default_rng(delay * 10 + periods)
    open_ = rng.uniform(5, 15, 9 * 31)
    open_[rng.random(open_.size) < 0.05] = nan
    open_[rng.random(open_.size) < 0.02] = 0
    close = open_ * rng.uniform(0.9, 1.1, open_.size)
    is_calc = (rng.random(open_.size) < 0.9).astype(float)
    arrays = [a.astype(dtype) for a in (open_, close, is_calc)]
    ctx = {"groups": 9, "start": 2, "end": -1}
    assert_same_bits(run(*arrays, delay, periods, dtype, **ctx), ref_fret(*arrays, delay, periods, **ctx))


@pytest.mark.parametrize(
    "lens, groups, message",
    [
        ((8, 8, 8, 8), 3, (8, 6)),
        ((0, 0, 0, 0), 0, (0, 1)),
        ((0, 0, 0, 0), 2, (0, 2)),
        ((4, 4, 3, 4), 0, (4, 4)),
        ((4, 3, 4, 4), 0, (4, 3)),
        ((4, 4, 4, 5), 0, (4, 4)),
    ],
)
def test_length_errors_leave_r_untouched(lens, groups, message):
    ma_lib.set_ctx(groups=groups)
    r = np.full(lens[0], -7.0)
    with pytest.raises(ValueError) as info:
        ma_lib.fret(r, *[np.ones(n) for n in lens[1:]], 0, 1)
    assert info.value.args == ("result length (%d) should be the same as as input length (%d)" % message,)
    assert (r == -7).all()


@pytest.mark.parametrize(
    "delay, periods, exc, match",
    [(-1, 1, OverflowError, None), (0, 2**64, OverflowError, None), (1.5, 1, TypeError, "^argument 'delay': "),
     (0, "2", TypeError, "^argument 'periods': ")],
)
def test_delay_and_periods_conversion_errors(delay, periods, exc, match):
    r = np.full(4, -7.0)
    with pytest.raises(exc, match=match):
        ma_lib.fret(r, np.ones(4), np.ones(4), np.ones(4), delay, periods)
    assert (r == -7).all()
