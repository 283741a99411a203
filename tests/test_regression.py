"""Regression on a second series (regbeta, regresi) and on the time index (slope, intercept,
corr). The tables shared with the variance family live in test_stats.py."""

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import SKIP_NAN, STRICT
from reference import ref_rolling

nan = np.nan
BOTH = SKIP_NAN | STRICT


def run(name, cols, periods, dtype=np.float64):
    r = np.full(len(cols[0]), -7.0, dtype=dtype)
    assert getattr(ma_lib, name)(r, *[np.asarray(c, dtype=dtype) for c in cols], periods) is None
    return r


X4, Y4 = [1, 2, 3, 4], [2, 4, 6, 8]


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "name, cols, periods, ctx, expected",
    [
        ("slope", [[1, 2, 3, 4, 5]], 3, {}, [nan, nan, 1, 1, 1]),
        # the intercept is the fitted value at the oldest point of the window
        ("intercept", [[1, 2, 3, 4, 5]], 3, {}, [nan, nan, 1, 2, 3]),
        ("corr", [[1, 2, 3, 4, 5]], 3, {}, [nan, nan, 1, 1, 1]),
        ("slope", [[5, 4, 3]], 3, {}, [nan, nan, -1]),
        ("corr", [[5, 4, 3]], 3, {}, [nan, nan, -1]),
        ("slope", [[2, 2, 2]], 3, {}, [nan, nan, 0]),
        ("intercept", [[2, 2, 2]], 3, {}, [nan, nan, 2]),
        ("corr", [[2, 2, 2]], 3, {}, [nan, nan, nan]),
        ("slope", [[1, 4, 9, 16]], 2, {"flags": STRICT}, [nan, 3, 5, 7]),
        ("intercept", [[1, 4, 9, 16]], 3, {}, [nan, nan, 2 / 3, 11 / 3]),
        # NaN positions leave the time axis of the NaN-skipping window
        ("slope", [[1, nan, 3]], 3, {"flags": SKIP_NAN}, [nan, nan, 2]),
        ("intercept", [[1, nan, 3, 7]], 3, {"flags": SKIP_NAN}, [nan, nan, 1, 2 / 3]),
        ("slope", [[1, nan, 3, 4, 5, 6]], 3, {"flags": BOTH}, [nan] * 4 + [1, 1]),
        ("slope", [[1, 2, 3, 4]], 3, {"start": 1, "flags": BOTH}, [nan, nan, nan, 1]),
        ("slope", [[1, 2, 4, 8]], 9, {"flags": SKIP_NAN}, [nan, 1, 1.5, 2.3]),
        ("slope", [[1, 2, 4, 8]], 9, {}, [nan] * 4),
        ("corr", [[1, 2, 3, 4, 5]], 3, {"end": -1}, [nan, nan, 1, 1, nan]),
        ("regbeta", [Y4, X4], 3, {}, [nan, nan, 2, 2]),
        ("regresi", [Y4, X4], 3, {}, [nan, nan, 0, 0]),
        ("regbeta", [[1, 3, 2, 5], X4], 3, {}, [nan, nan, 0.5, 1]),
        # residual of the current point: y minus the fitted line at x
        ("regresi", [[1, 3, 2, 5], X4], 3, {}, [nan, nan, -0.5, 2 / 3]),
        # y is the first series: the regression of x on y is another one
        ("regbeta", [X4, Y4], 3, {}, [nan, nan, 0.5, 0.5]),
        ("regbeta", [Y4, [3, 3, 3, 4]], 3, {}, [nan, nan, nan, 3]),
        ("regresi", [Y4, [3, 3, 3, 4]], 3, {}, [nan, nan, nan, 0]),
        ("regbeta", [Y4, [1, nan, 3, 4]], 2, {}, [nan, nan, nan, 2]),
        ("regbeta", [Y4, [1, nan, 3, 4]], 2, {"flags": SKIP_NAN}, [nan, nan, 2, 2]),
        ("regbeta", [[nan, 4, 6, 8], X4], 2, {"flags": BOTH}, [nan, nan, 2, 2]),
        ("regbeta", [Y4, X4], 1, {"flags": SKIP_NAN}, [nan] * 4),
        ("regresi", [Y4, X4], 0, {}, [nan] * 4),
    ],
)
def test_worked_examples(name, cols, periods, ctx, expected, dtype):
    ma_lib.set_ctx(**ctx)
    r = run(name, cols, periods, dtype)
    np.testing.assert_allclose(r, np.asarray(expected, dtype=dtype), rtol=1e-6 if dtype == np.float32 else 1e-14,
                               atol=1e-5 if dtype == np.float32 else 1e-14)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("start", [0, 3])
def test_fixed_window_weights_are_again_one_to_n_after_a_nan_leaves(start, dtype):
    # every valid value enters with the count of values the window holds, preload included, so
    # a NaN leaves no stale weight behind: the windows [2, 3, 4] and [3, 4, 5] are fitted afresh
    x = [1, nan, 2, 3, 4, 5]
    ma_lib.set_ctx(start=start)
    np.testing.assert_array_equal(run("slope", [x], 3, dtype)[4:], [1, 1])
    np.testing.assert_array_equal(run("intercept", [x], 3, dtype)[4:], [2, 3])
    np.testing.assert_array_equal(run("corr", [x], 3, dtype)[4:], [1, 1])


@pytest.mark.parametrize("name", ["slope", "intercept", "corr"])
@pytest.mark.parametrize("periods", [0, 1])
def test_time_fit_below_two_periods_is_nan_everywhere(name, periods):
    # whatever the range says: no block is formed
    ma_lib.set_ctx(start=2, end=-1, groups=2, flags=BOTH)
    r = run(name, [[1, 2, 3, 4, 5, 6]], periods)
    assert np.isnan(r).all()


@pytest.mark.parametrize("flags", [0, SKIP_NAN, STRICT, BOTH])
def test_time_fit_over_a_long_block(flags):
    # weights and closed forms in 32-bit arithmetic over windows longer than the tiles
    rng = np.random.default_rng(9)
    x = (rng.normal(size=3000) * 50 + np.arange(3000)).astype(np.float32)
    x[rng.random(x.size) < 0.002] = nan
    ma_lib.set_ctx(groups=6, start=40, flags=flags)
    for name in ("slope", "intercept", "corr"):
        expected = ref_rolling(name, [x], 250, groups=6, start=40, flags=flags)
        np.testing.assert_array_equal(run(name, [x], 250, np.float32), expected)
