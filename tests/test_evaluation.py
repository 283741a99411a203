"""Factor evaluation across the securities of each time step: the cross-sectional mean and demeaned
values, winsorizing, IC and rank IC, against a direct NumPy model (same order of arithmetic, so
the same bits) and against pandas."""

import numpy as np
try:
    import pandas as pd
except ImportError:  # PyPy's run has no pandas: the comparisons with it skip
    pd = None
import pytest

import morvane_algo as ma_lib
from morvane_algo import _evaluation, evaluation as ev, panel as panel_mod
from morvane_algo._context import current
from reference import assert_same_bits

nan, inf = np.nan, np.inf
DTYPES = [np.float64, np.float32]


# ------------------------------------------------------------------ the model, one step at a time


def _sum(values, t):
    s = t(0)
    for v in values:
        s = t(s + v)
    return s


def _mean(valid, t):
    return _sum(valid, t) / t(len(valid)) if len(valid) else t(nan)


def _median(s, t):
    m = len(s)
    return s[m // 2] if m % 2 else (s[m // 2 - 1] + s[m // 2]) * t(0.5)


def _quantile(s, q, t):
    pos = t(len(s) - 1) * t(q)
    lo = np.floor(pos)
    frac = pos - lo
    a = min(int(lo), len(s) - 1)
    if frac == 0:
        return s[a]
    return (t(1) - frac) * s[a] + frac * s[min(a + 1, len(s) - 1)]


def _clip(col, lo, hi):
    return np.where(col < lo, lo, np.where(col > hi, hi, col)).astype(col.dtype)


def model_step(name, col, t, *params):
    valid = col[~np.isnan(col)]
    if name == "cc_mean":
        return np.full_like(col, _mean(valid, t))
    if name == "cc_demean":
        return col - _mean(valid, t)
    if len(valid) < 2:
        return col.copy()
    if name == "winsorize_std":
        mean = _mean(valid, t)
        spread = t(params[0]) * np.sqrt(_sum((valid - mean) ** 2, t) / t(len(valid) - 1))
        return _clip(col, mean - spread, mean + spread)
    s = np.sort(valid + t(0))
    if name == "winsorize_mad":
        median = _median(s, t)
        spread = t(params[0]) * _median(np.sort(np.abs(s - median)), t)
        return _clip(col, median - spread, median + spread)
    assert name == "winsorize_quantile"
    return _clip(col, _quantile(s, params[0], t), _quantile(s, params[1], t))


def _average_ranks(v, t):
    return np.array([(v < x).sum() + ((v == x).sum() + 1) / 2 for x in v], dtype=t)


def model_correlation(name, x, y, t):
    both = ~(np.isnan(x) | np.isnan(y))
    x, y = x[both], y[both]
    if name == "rank_ic":
        x, y = _average_ranks(x, t), _average_ranks(y, t)
    if len(x) < 2:
        return t(nan)
    dx, dy = x - _mean(x, t), y - _mean(y, t)
    sxy, sxx, syy = _sum(dx * dy, t), _sum(dx * dx, t), _sum(dy * dy, t)
    if sxx == 0 or syy == 0:
        return t(nan)
    return t(np.clip(sxy / (np.sqrt(sxx) * np.sqrt(syy)), -1, 1))


def model(name, x, *rest):
    t = x.dtype.type
    with np.errstate(all="ignore"):
        if name in ("ic", "rank_ic"):
            return np.array([model_correlation(name, x[:, k], rest[0][:, k], t) for k in range(x.shape[1])],
                            dtype=t)
        return np.stack([model_step(name, x[:, k], t, *rest) for k in range(x.shape[1])], axis=1)


def make_panel(securities, steps, seed, dtype, rough=True):
    """Values with ties, both zeros, NaN, an all-NaN step and a step with a single valid value."""
    rng = np.random.default_rng(seed)
    x = np.round(rng.normal(0, 2, (securities, steps)), 1)
    if rough:
        x[rng.random(x.shape) < 0.05] = -0.0
        x[rng.random(x.shape) < 0.01] = inf
        x[rng.random(x.shape) < 0.01] = -inf
    x[rng.random(x.shape) < 0.15] = nan
    x[:, 0] = nan  # no valid value
    x[1:, 1] = nan  # a single one
    if securities > 3:
        x[:, 2] = 1.5  # all tied: zero spread
    return x.astype(dtype)


ONE_INPUT = [
    ("cc_mean", ()), ("cc_demean", ()), ("winsorize_std", (1.5,)), ("winsorize_std", (0.0,)),
    ("winsorize_mad", (2.0,)), ("winsorize_mad", (0.0,)), ("winsorize_quantile", (0.1, 0.9)),
    ("winsorize_quantile", (0.0, 1.0)), ("winsorize_quantile", (0.25, 0.25)),
]
SHAPES = [(1, 9), (2, 9), (7, 40), (301, 150), (3, 2100)]  # one security, a pair, a few, several tiles, strips of steps


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("name, params", ONE_INPUT)
def test_matches_model(name, params, shape, dtype):
    x = make_panel(*shape, seed=shape[0], dtype=dtype)
    assert_same_bits(getattr(ev, name)(x, *params), model(name, x, *params))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("name", ["ic", "rank_ic"])
def test_correlations_match_model(name, shape, dtype):
    x = make_panel(*shape, seed=shape[0], dtype=dtype)
    y = make_panel(*shape, seed=shape[0] + 1, dtype=dtype)
    y[:, 5:8] = x[:, 5:8]  # perfectly correlated steps: held to 1
    y[:, 8] = -x[:, 8]
    assert_same_bits(getattr(ev, name)(x, y), model(name, x, y))


@pytest.mark.parametrize(
    "name, x, y, expected",
    [
        ("ic", [1, 2, 3], [2, 4, 6], 1.0),
        ("ic", [1, 2, 3], [3, 2, 1], -1.0),
        ("ic", [1, 2, nan, 4], [1, 2, 3, nan], 1.0),  # pairs with a NaN left out
        ("ic", [1, nan, 3], [1, 2, nan], nan),  # a single pair
        ("ic", [5, 5, 5], [1, 2, 3], nan),  # zero variance
        ("rank_ic", [1, 2, 2, 3], [10, 20, 20, 30], 1.0),  # ties share their average rank
        ("rank_ic", [1, 10, 100], [3, 2, 1], -1.0),
        ("rank_ic", [-0.0, 0.0, 1], [1, 1, 2], 1.0),  # −0 ties with +0
    ],
)
def test_correlation_cases(name, x, y, expected):
    x, y = np.array([x], dtype=float).T, np.array([y], dtype=float).T  # one step of len(x) securities
    np.testing.assert_allclose(getattr(ev, name)(x, y), [expected], rtol=1e-15)


def test_one_input_cases():
    x = np.array([[1.0, nan, 3.0, 100.0, nan]]).T  # one step of five securities
    np.testing.assert_array_equal(ev.cc_mean(x)[:, 0], [104 / 3] * 5)
    np.testing.assert_array_equal(ev.cc_demean(np.array([[nan, 7.0]]).T)[:, 0], [nan, 0.0])
    np.testing.assert_array_equal(ev.winsorize_quantile(x, 0.0, 0.5)[:, 0], [1, nan, 3, 3, nan])
    np.testing.assert_array_equal(ev.winsorize_mad(x, 0.5)[:, 0], [2, nan, 3, 4, nan])  # median 3, mad 2


# ------------------------------------------------------------------ pandas, the way researchers check


def finite_frames(seed, securities=40, steps=30):
    x = make_panel(securities, steps, seed, np.float64, rough=False)
    y = make_panel(securities, steps, seed + 1, np.float64, rough=False) + 0.3 * np.nan_to_num(x)
    index = pd.date_range("2024-01-02", periods=steps, freq="B")
    return pd.DataFrame(x.T, index=index), pd.DataFrame(y.T, index=index)


def pandas_way(name, fx, fy, *params):
    if name == "ic":
        return fx.corrwith(fy, axis=1)
    if name == "rank_ic":  # ranks among the pairs: each frame masked where the other is NaN
        return fx.where(fy.notna()).rank(axis=1).corrwith(fy.where(fx.notna()).rank(axis=1), axis=1)
    if name == "cc_mean":
        return pd.DataFrame(np.repeat(fx.mean(axis=1).to_numpy()[:, None], fx.shape[1], 1), fx.index, fx.columns)
    if name == "cc_demean":
        return fx.sub(fx.mean(axis=1), axis=0)
    if name == "winsorize_std":
        mean, sd = fx.mean(axis=1), fx.std(axis=1)
        lo, hi = mean - params[0] * sd, mean + params[0] * sd
    elif name == "winsorize_mad":
        median = fx.median(axis=1)
        mad = fx.sub(median, axis=0).abs().median(axis=1)
        lo, hi = median - params[0] * mad, median + params[0] * mad
    else:
        lo, hi = fx.quantile(params[0], axis=1), fx.quantile(params[1], axis=1)
    few = fx.count(axis=1) < 2
    return fx.clip(lo.mask(few), hi.mask(few), axis=0)


@pytest.mark.parametrize("name, params", ONE_INPUT[:3] + ONE_INPUT[4:5] + ONE_INPUT[6:7] + [("ic", ()), ("rank_ic", ())])
def test_against_pandas(name, params):
    pytest.importorskip("pandas")
    fx, fy = finite_frames(3)
    inputs = (fx, fy) if name in ("ic", "rank_ic") else (fx,)
    ours = getattr(ev, name)(*inputs, *params)
    theirs = pandas_way(name, fx, fy, *params)
    assert type(ours) is type(theirs)
    if isinstance(ours, pd.Series):
        pd.testing.assert_index_equal(ours.index, fx.index)
        theirs = theirs.where(fx.notna().mul(fy.notna()).sum(axis=1) >= 2)  # pandas gives ±inf/1 for a lone pair
    np.testing.assert_allclose(ours.to_numpy(), theirs.to_numpy(), rtol=1e-12, atol=1e-14)


# ------------------------------------------------------------------ layers and errors


@pytest.mark.parametrize("name, params", [("ic", ()), ("rank_ic", ()), ("winsorize_mad", (1.0,)), ("cc_demean", ())])
def test_dtype_converts_in_bands(monkeypatch, name, params):
    """float32 inputs computed in float64 a band of steps at a time: the whole panel converted, to the bit."""
    x = make_panel(50, 300, 1, np.float32)
    y = make_panel(50, 300, 2, np.float32)
    inputs = (x, y) if name in ("ic", "rank_ic") else (x,)
    monkeypatch.setattr(panel_mod, "BAND_BYTES", 50 * 8 * 7)  # 7 steps a band
    ma_lib.set_ctx(groups=3, start=2)
    banded = getattr(ev, name)(*inputs, *params, dtype=np.float64)
    assert current() == ma_lib.Context(2, 0, 3, 0)  # the context put back
    expected = getattr(ev, name)(*[a.astype(np.float64) for a in inputs], *params)
    assert_same_bits(banded, expected)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: _evaluation.ic(np.empty(3), np.zeros(12), np.zeros(12)), "result length (3) should be the same as as input length (4)"),
        (lambda: _evaluation.ic(np.empty(4), np.zeros(12), np.zeros(9)), "length"),
        (lambda: _evaluation.cc_mean(np.empty(10), np.zeros(10)), "length"),  # not whole steps of 3
        (lambda: _evaluation.winsorize_std(np.empty(12), np.zeros(12), -1.0), "invalid parameter: k must be"),
        (lambda: _evaluation.winsorize_mad(np.empty(12), np.zeros(12), nan), "invalid parameter: k must be"),
        (lambda: _evaluation.winsorize_mad(np.empty(12), np.zeros(12), inf), "invalid parameter: k must be"),
        (lambda: _evaluation.winsorize_std(np.empty(12, np.float32), np.zeros(12, np.float32), 1e39), "k must be"),
        (lambda: _evaluation.winsorize_quantile(np.empty(12), np.zeros(12), 0.6, 0.4), "q_low and q_high"),
        (lambda: _evaluation.winsorize_quantile(np.empty(12), np.zeros(12), -0.1, 0.4), "q_low and q_high"),
        (lambda: _evaluation.winsorize_quantile(np.empty(12), np.zeros(12), 0.1, 1.5), "q_low and q_high"),
    ],
)
def test_flat_errors(call, message):
    ma_lib.set_ctx(groups=3)
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        call()


def test_errors_leave_r_untouched_and_panel_checks():
    ma_lib.set_ctx(groups=3)
    r = np.full(12, -7.0)
    with pytest.raises(ValueError):
        _evaluation.winsorize_quantile(r, np.zeros(12), 0.9, 0.1)
    np.testing.assert_array_equal(r, -7.0)
    with pytest.raises(ValueError, match="shape"):
        ev.ic(np.zeros((4, 5)), np.zeros((4, 6)))
    with pytest.raises(ValueError, match="invalid parameter"):
        ev.winsorize_std(np.zeros((0, 5)), -1.0)  # parameters checked on an empty panel too
    np.testing.assert_array_equal(ev.ic(np.zeros((0, 3)), np.zeros((0, 3))), [nan] * 3)


def test_module_layout():
    """_algo keeps its functions; the evaluation module shares its context store and pool."""
    assert len([n for n in dir(ma_lib._algo) if callable(getattr(ma_lib._algo, n)) and n[0] != '_']) == 57
    assert not set(_evaluation._functions) & set(ma_lib._algo._functions)
    assert not hasattr(ma_lib._algo, "ic") and ev._evaluation is _evaluation
    assert {row["axis"] for row in _evaluation._functions.values()} == {"cross_section", "per_step"}


def test_stubs_are_current():
    """tools/gen_stubs.py writes both evaluation stubs from the table; run it after changing a row."""
    import importlib.util
    import os

    root = os.path.join(os.path.dirname(__file__), "..")
    spec = importlib.util.spec_from_file_location("gen_stubs", os.path.join(root, "tools", "gen_stubs.py"))
    gen = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(gen)
    package = os.path.dirname(ma_lib.__file__)
    for fname, text in (("evaluation.pyi", gen.evaluation_stub(_evaluation._functions)),
                        ("_evaluation.pyi", gen.flat_evaluation_stub(_evaluation))):
        assert open(os.path.join(package, fname)).read() == text, fname


@pytest.mark.parametrize("name, params", [("ic", ()), ("rank_ic", ()), ("winsorize_quantile", (0.1, 0.9)),
                                          ("cc_mean", ())])
def test_dask_chunks_along_time(name, params):
    dask_mod = pytest.importorskip("morvane_algo.dask")
    x = make_panel(30, 50, 4, np.float32)
    y = make_panel(30, 50, 5, np.float32)
    inputs = (x, y) if name in ("ic", "rank_ic") else (x,)
    chunked = [dask_mod.da.from_array(a, chunks=(10, 7)) for a in inputs]  # split along the securities too
    with pytest.warns(dask_mod.RechunkWarning, match="whole cross-sections"):
        lazy = getattr(dask_mod, name)(*chunked, *params, dtype="float64")
    assert_same_bits(lazy.compute(), getattr(ev, name)(*inputs, *params, dtype=np.float64))
