"""The positions window: the valid values among the last n positions, a result wherever at least
min_count of them are valid, whatever the current value (pandas' ``rolling(n, min_periods=k)``).

Every rolling function that keeps running sums is compared, window by window, with a direct
two-pass model over the values the window holds; the functions pandas has are compared with
pandas through ``panel``.
"""

import numpy as np
try:
    import pandas as pd
except ImportError:  # PyPy's run has no pandas: the comparisons with it skip
    pd = None
import pytest

import morvane_algo as algo
from morvane_algo import panel
from window_models import MODELS, _slope_on as slope_on

N = 5
pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")  # the models over one or two values
BLOCKS, LENGTH = 9, 48
SHIFT = panel.MIN_COUNT_SHIFT

# The two-pass models see the valid values of a window; these see where in the window they are.
ON_POSITIONS = {
    "slope": lambda y, at: slope_on(at, y),
    "intercept": lambda y, at: y.mean() - slope_on(at, y) * at.mean(),
    "corr": lambda y, at: np.corrcoef(at, y)[0, 1],
}
# Their result is that of the current point, which must be valid.
OF_CURRENT = {"zscore", "regresi"}
# The fewest values a result needs, whatever min_count says.
FEWEST = {"moment": 2}
RULES = sorted(name for name in MODELS if name in panel.POSITIONS_WINDOW)


def _panel(name, dtype):
    """The inputs as (blocks, length) arrays: a quarter NaN, a NaN run longer than the window in
    block 1, block 2 all NaN; the condition if the function takes one."""
    rng = np.random.default_rng(11)
    spec = algo._algo._functions[name]
    floats = [p for p, kind in zip(spec["params"], spec["arrays"]) if kind == "float_in"]
    base, scale = (1.0, 0.05) if name == "product" else (0.0, 1.0)
    series = []
    for _ in floats:
        s = base + scale * rng.standard_normal((BLOCKS, LENGTH))
        s[rng.random((BLOCKS, LENGTH)) < 0.25] = np.nan
        s[1, 20 : 20 + 2 * N] = np.nan
        s[2] = np.nan
        series.append(s.astype(dtype))
    condition = rng.random((BLOCKS, LENGTH)) < 0.7 if "bool_in" in spec["arrays"] else None
    return series, condition


def _flat(name, series, condition, flags, start=0, end=0):
    r = np.empty(series[0].size, dtype=series[0].dtype)
    args = [s.ravel() for s in series] + ([condition.ravel()] if condition is not None else [])
    algo.set_ctx(start=start, end=end, groups=series[0].shape[0], flags=flags)
    try:
        getattr(algo, name)(r, *args, N, *MODELS[name][0])
    finally:
        algo.set_ctx(start=0, end=0, groups=0, flags=0)
    return r.reshape(series[0].shape)


def _expected(name, points, condition, min_count, s, e):
    """The model at every position of one block: NaN outside s … e − 1 and where fewer than
    min_count of the window's positions hold a value."""
    valid = np.logical_and.reduce([~np.isnan(p) for p in points])
    out = np.full(LENGTH, np.nan)
    for i in range(s, e):
        first = max(0, i + 1 - N)  # the window's history reaches before s, not before the block
        held = first + np.flatnonzero(valid[first : i + 1])
        if len(held) < max(min_count, FEWEST.get(name, 1)) or (name in OF_CURRENT and not valid[i]):
            continue
        columns = [p[held] for p in points] + ([condition[held]] if condition is not None else [])
        with np.errstate(all="ignore"):
            try:
                if name in ON_POSITIONS:
                    out[i] = ON_POSITIONS[name](*columns, (held - first).astype(np.float64))
                else:
                    out[i] = MODELS[name][1](*columns)
            except ZeroDivisionError:  # too few values for the statistic
                pass
    return out


# flags, and the min_count they ask for
WINDOWS = {
    "POSITIONS": (algo.POSITIONS, 1),
    "POSITIONS | STRICT": (algo.POSITIONS | algo.STRICT, N),
    "min_count 3": (algo.POSITIONS | 3 << SHIFT, 3),
    "min_count above n": (algo.POSITIONS | (N + 1) << SHIFT, N + 1),
}
RANGES = [(0, 0), (7, 0), (7, -5)]


@pytest.mark.parametrize("start, end", RANGES)
@pytest.mark.parametrize("window", WINDOWS.values(), ids=WINDOWS.keys())
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", RULES)
def test_every_window_equals_a_direct_computation_over_its_valid_values(name, dtype, window, start, end):
    flags, min_count = window
    series, condition = _panel(name, dtype)
    got = _flat(name, series, condition, flags, start, end)
    # float32 running sums over two or three values cancel to a few parts in a thousand, third and
    # fourth powers to the first digit: there only where values are written is compared.
    tolerance = dict(rtol=1e-9, atol=1e-9) if dtype == np.float64 else dict(rtol=1e-2, atol=1e-2)
    if dtype == np.float32 and name in ("skewness", "kurtosis"):
        tolerance = dict(rtol=np.inf)
    s, e = start, LENGTH + end if end < 0 else LENGTH
    for block in range(BLOCKS):
        points = [x[block].astype(np.float64) for x in series]
        want = _expected(name, points, None if condition is None else condition[block], min_count, s, e)
        # Windows of too few values for the statistic (a variance of one value) give NaN or an
        # infinity in either; the two agree wherever the model is finite.
        finite = np.isfinite(want)
        np.testing.assert_array_equal(np.isnan(got[block]) & finite, False, err_msg="block %d" % block)
        np.testing.assert_allclose(got[block][finite], want[finite], **tolerance, err_msg="block %d" % block)


def test_the_three_windows_side_by_side():
    """The README's example: a series with a NaN, n = 3."""
    x = np.array([1.0, 2.0, np.nan, 4.0, 5.0])
    nan = np.nan
    np.testing.assert_array_equal(panel.ma(x, 3), [1, 1.5, nan, nan, nan])
    np.testing.assert_allclose(panel.ma(x, 3, skip_nan=True), [1, 1.5, nan, 7 / 3, 11 / 3])
    np.testing.assert_array_equal(panel.ma(x, 3, min_count=1), [1, 1.5, 1.5, 3, 4.5])
    np.testing.assert_array_equal(panel.ma(x, 3, min_count=2), [nan, 1.5, 1.5, 3, 4.5])
    r = np.empty_like(x)
    algo.set_ctx(flags=algo.POSITIONS | algo.STRICT)
    algo.ma(r, x, 3)
    np.testing.assert_array_equal(r, [nan, nan, nan, nan, nan])


# panel function, its extra arguments, and the pandas rolling aggregation it equals
PANDAS = {
    "ma": ((), lambda w: w.mean()),
    "sum": ((), lambda w: w.sum()),
    "var": ((), lambda w: w.var()),
    "stddev": ((), lambda w: w.std()),
    "skewness": ((), lambda w: w.skew()),
    "kurtosis": ((), lambda w: w.kurt()),
    "hhv": ((), lambda w: w.max()),
    "llv": ((), lambda w: w.min()),
    "quantile": ((0.3,), lambda w: w.quantile(0.3, interpolation="linear")),
}
PAIRS = {"cov": lambda w, other: w.cov(other), "corr2": lambda w, other: w.corr(other)}


def _frame(seed):
    rng = np.random.default_rng(seed)
    values = rng.standard_normal((120, 7))
    values[rng.random(values.shape) < 0.2] = np.nan
    values[30:45, 2] = np.nan  # a run longer than the window
    values[:50, 4] = np.nan  # a late listing
    return pd.DataFrame(values, columns=list("abcdefg"))


@pytest.mark.parametrize("min_count", [1, 3, 8])
@pytest.mark.parametrize("name", sorted(PANDAS) + sorted(PAIRS))
def test_panel_equals_pandas_rolling_with_min_periods(name, min_count):
    pytest.importorskip("pandas")
    n = 8
    df = _frame(1)
    if name in PAIRS:
        other = _frame(2)
        got = getattr(panel, name)(df, other, n, min_count=min_count)
        want = PAIRS[name](df.rolling(n, min_periods=min_count), other)
    else:
        extra, aggregate = PANDAS[name]
        got = getattr(panel, name)(df, n, *extra, min_count=min_count)
        want = aggregate(df.rolling(n, min_periods=min_count))
    # pandas writes NaN where a statistic needs more values than the window holds (a variance of
    # one value, a skew of two); elsewhere the two agree.
    both = want.notna().to_numpy()
    np.testing.assert_allclose(got.to_numpy()[both], want.to_numpy()[both], rtol=1e-8, atol=1e-10)
    assert got.isna().to_numpy()[both].sum() == 0


ERRORS = [
    (dict(min_count=0), "min_count must be from 1 to periods"),
    (dict(min_count=6), "min_count must be from 1 to periods"),
    (dict(min_count=2, skip_nan=True), "skip_nan"),
    (dict(min_count=2, strict=True), "strict"),
]


@pytest.mark.parametrize("keywords, message", ERRORS)
def test_min_count_outside_its_range_or_with_another_window_is_refused(keywords, message):
    with pytest.raises(ValueError, match=message):
        panel.ma(np.ones((2, 10)), 5, **keywords)
    with pytest.raises(TypeError):
        panel.ema(np.ones((2, 10)), 5, min_count=2)  # no window of positions there


def test_flags_that_ask_for_two_windows_get_one():
    """set_ctx stores every flag value as given: with the skip-NaN flag as well, the NaN-skipping
    window is computed; a count in the upper half wins over the strict flag's n."""
    x = np.random.default_rng(4).standard_normal(40)
    x[[3, 9, 10, 11]] = np.nan

    def ma(flags):
        r = np.empty_like(x)
        algo.set_ctx(flags=flags)
        algo.ma(r, x, 5)
        return r

    np.testing.assert_array_equal(ma(algo.POSITIONS | algo.SKIP_NAN), ma(algo.SKIP_NAN))
    np.testing.assert_array_equal(ma(algo.POSITIONS | algo.STRICT | 3 << SHIFT), ma(algo.POSITIONS | 3 << SHIFT))


def test_functions_without_the_window_ignore_the_flag():
    x = np.random.default_rng(5).standard_normal(60)
    x[[7, 20, 21]] = np.nan
    for name in ("lwma", "ema", "ref"):
        results = []
        for flags in (algo.STRICT, algo.STRICT | algo.POSITIONS):
            r = np.empty_like(x)
            algo.set_ctx(flags=flags)
            getattr(algo, name)(r, x, 4)
            results.append(r)
        np.testing.assert_array_equal(*results, err_msg=name)


def test_dask_takes_min_count():
    pytest.importorskip("pandas")
    da = pytest.importorskip("dask.array")
    from morvane_algo import dask as lazy

    x = _frame(3).to_numpy().T.copy()
    got = lazy.var(da.from_array(x, chunks=(3, -1)), 8, min_count=3).compute(scheduler="sync")
    np.testing.assert_array_equal(got, panel.var(x, 8, min_count=3))
