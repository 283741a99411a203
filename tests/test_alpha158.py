"""qlib's Alpha158 from ``factors.alpha158``: every feature against qlib's own engine on a small
panel with late listings, suspension runs, halts (a price carried over days without volume) and
flat days (where qlib is installed), the one departure from qlib, the definitions qlib's engine
alone would not pin down, and the pandas layouts."""

import os
import sys

import numpy as np
import pytest

from morvane_algo import context, factors

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
import qlib_engine  # noqa: E402

nan = np.nan
NAMES = factors.ALPHA158_NAMES


def _family(name):
    return name.rstrip("0123456789")


@pytest.fixture(scope="module")
def qlib_run(tmp_path_factory):
    pytest.importorskip("qlib")
    pd = pytest.importorskip("pandas")
    data = qlib_engine.make_panel(10, 140, seed=5, listed_late=0.3, suspended=0.3)
    root = str(tmp_path_factory.mktemp("qlib_provider"))
    qlib_engine.write_provider(root, data)
    numpy_errors = np.geterr()
    try:
        expected = qlib_engine.qlib_alpha158(root, data)
    finally:
        np.seterr(**numpy_errors)  # qlib's operators silence NumPy's invalid-value warnings on import
    ours = factors.alpha158(**data.fields, dtype=np.float64)
    long = factors.to_long(ours, pd.DatetimeIndex(data.dates, name="datetime"), data.names)
    return data, expected, long


@pytest.mark.parametrize("name", NAMES)
def test_agrees_with_qlib(qlib_run, name):
    data, expected, long = qlib_run
    assert long.index.equals(expected.index)  # the same (datetime, instrument) rows
    want = expected[name].to_numpy(np.float64)
    got = long[name].to_numpy()
    check = np.ones(want.shape, bool)
    family, n = _family(name), int(name[len(_family(name)):] or 0)
    if family in ("IMAX", "IMIN", "IMXD"):
        check = ~_window_has_nan(data, long.index, n)  # qlib reports a NaN day there
    if family in qlib_engine.ONE_VALUE_SERIES:
        # pandas' running sums leave a residue in the std of a window of equal values; it is 0
        quiet = qlib_engine.window_of_one_value(data, long.index, qlib_engine.ONE_VALUE_SERIES[family](data.fields), n)
        assert np.all(got[quiet] == 0)
        check = ~quiet
    np.testing.assert_array_equal(np.isnan(got[check]), np.isnan(want[check]))
    tolerance = 1e-5 * np.abs(want[check]) + 1e-12  # (and round-off around an exact 0)
    assert np.all(np.abs(got[check] - want[check]) <= tolerance, where=~np.isnan(want[check]))
    assert check.mean() > 0.6  # most positions are compared


def _window_has_nan(data, index, n):
    """Per row of `index`: whether the window of n days back to the listing holds a NaN day."""
    nan_high_or_low = np.isnan(data.fields["high"]) | np.isnan(data.fields["low"])
    first = np.argmax(~np.isnan(data.fields["close"]), axis=1)
    days = {d: i for i, d in enumerate(data.dates)}
    rows = {s: i for i, s in enumerate(data.names)}
    out = np.empty(len(index), bool)
    for k, (day, inst) in enumerate(index):
        s, t = rows[inst], days[np.datetime64(day, "D")]
        out[k] = nan_high_or_low[s, max(first[s], t - n + 1) : t + 1].any()
    return out


# ------------------------------------------------------------------ departures and definitions


def _features(**series):
    """alpha158 of one security: open, low, close and vwap are the highs unless given."""
    high = np.asarray(series["high"], float)
    base = {k: np.asarray(series.get(k, high), float) for k in ("open", "high", "low", "close", "vwap")}
    base["volume"] = np.asarray(series.get("volume", np.full(high.shape, 1000.0)), float)
    return factors.alpha158(**base)


@pytest.mark.parametrize("highs, expected", [
    # a NaN day takes no part; qlib's argmax reports the NaN (3 at positions 2 and 5)
    ([1, 3, nan, 2, 2.5, 1], [1, 2, 2, 2, 2, 1]),
    # tied highs: the first of them counts, as with qlib
    ([2, 2, 1, 2, 2, 2, 1], [1, 1, 1, 1, 1, 1, 2]),
    # a window reaching before the listing counts from the listing day
    ([nan, nan, 5, 4, 6, 3, 3, 3], [nan, nan, 1, 1, 3, 3, 3, 2]),
    # a window of NaN days only has no highest day
    ([1, nan, nan, nan, nan, nan, 2], [1, 1, 1, 1, 1, nan, 5]),
])
def test_idxmax_and_idxmin_count_from_the_window_start(highs, expected):
    highs = np.array(highs, float)
    f = _features(high=highs, low=-highs)
    np.testing.assert_allclose(f["IMAX5"] * 5, expected, rtol=1e-15)
    np.testing.assert_allclose(f["IMIN5"] * 5, expected, rtol=1e-15)
    np.testing.assert_array_equal(f["IMXD5"], np.where(np.isnan(expected), nan, 0.0))


def test_rank_averages_ties_and_counting_features_count_suspension_days():
    f = _features(high=[1, 2, 2, nan, 1, 3])
    np.testing.assert_allclose(f["RANK5"], [1, 1, 2.5 / 3, nan, 1.5 / 4, 1], rtol=1e-15)
    # an up day after a NaN day is no up day, and the NaN day counts as a day of neither kind
    f = _features(high=[nan, 1, 2, nan, 3, 4])
    np.testing.assert_allclose(f["CNTP5"], [nan, 0, 1 / 2, 1 / 3, 1 / 4, 2 / 5], rtol=1e-15)
    np.testing.assert_allclose(f["CNTN5"], [nan, 0, 0, 0, 0, 0], rtol=1e-15)


def test_a_window_of_one_price_has_no_spread():
    # a halt: the same price for 8 days and no volume; the running sums of the days before the
    # halt must leave no residue (WVMA divides by a mean + 1e-12)
    prices = np.array([10.0, 10.7, 9.9, 10.3, 10.1] + [10.2] * 8)
    volume = np.array([5e5, 7e5, 3e5, 9e5, 4e5] + [0.0] * 8)
    f = _features(high=prices, volume=volume)
    quiet = slice(10, None)  # the positions whose 5 days and moves are all halted
    np.testing.assert_array_equal(f["STD5"][quiet], 0)
    np.testing.assert_array_equal(f["WVMA5"][quiet], 0)
    np.testing.assert_array_equal(f["VSTD5"][quiet], 0)
    np.testing.assert_array_equal(f["SUMP5"][quiet], 0)
    assert np.isnan(f["RSQR5"][quiet]).all() and np.isnan(f["CORR5"][quiet]).all()
    assert not np.isnan(f["RSQR5"][2:9]).any()


def test_the_fused_kernels_check_their_lengths():
    kernels = factors._factors
    x = np.ones(10)
    with pytest.raises(ValueError):
        kernels.a158_moves(np.empty(40), x, 5)  # 6 or 3 results
    with pytest.raises(ValueError):
        kernels.a158_corr(np.empty(10), x, np.ones(9), 5)
    with pytest.raises(ValueError):
        kernels.a158_trend(np.empty(60), x, 0)


# kernel: (results, inputs, results that do not divide by the periods)
_WINDOW_KERNELS = {
    "a158_extremes": (6, ("high", "low", "close"), 3), "a158_order": (3, ("close",), 3),
    "a158_moves": (6, ("close",), 6), "a158_trend": (6, ("close",), 6),
    "a158_corr": (1, ("close", "volume"), 1), "a158_volume": (3, ("volume", "vwap"), 3),
}


@pytest.mark.parametrize("kernel", sorted(_WINDOW_KERNELS))
def test_periods_past_every_block_give_windows_from_the_first_day(kernel):
    # up to the largest count a caller can pass: no window arithmetic may wrap around
    count, names, kept = _WINDOW_KERNELS[kernel]
    inputs, _ = _random_inputs(3, 40, np.float64)
    args = [inputs[name].ravel() for name in names]

    def run(periods):
        r = np.empty(count * args[0].size)
        with context(groups=3):
            getattr(factors._factors, kernel)(r, *args, periods)
        return r.reshape(count, -1)[:kept]

    whole = run(40)
    for periods in (2**62, 2**64 - 1):
        np.testing.assert_array_equal(run(periods), whole)


def _random_inputs(securities, days, dtype=np.float32):
    data = qlib_engine.make_panel(securities, days, seed=2)
    return {k: v.astype(dtype) for k, v in data.fields.items()}, data


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_securities_side_by_side_give_what_each_gives_alone(dtype):
    # the running-sum and extreme kernels take several securities at a time, in lanes, and the last few one
    # by one; late listings, suspensions, an infinite price and a halt land in different lanes
    inputs, _ = _random_inputs(11, 90, dtype)
    inputs["close"][4, 30] = np.inf
    inputs["high"][2, 20] = np.inf
    inputs["close"][6, 40:52] = inputs["close"][6, 39]
    inputs["volume"][6, 40:52] = 0
    together = factors.alpha158(**inputs, dtype=np.float64)
    for s in range(11):
        alone = factors.alpha158(**{k: v[s : s + 1] for k, v in inputs.items()}, dtype=np.float64)
        for name in NAMES:
            np.testing.assert_array_equal(together[name][s], alone[name][0], err_msg=f"{name} of security {s}")


def test_names_order_and_types():
    inputs, _ = _random_inputs(3, 70)
    out = factors.alpha158(**inputs)
    assert tuple(out) == NAMES and len(NAMES) == 158 and NAMES[:3] == ("KMID", "KLEN", "KMID2")
    assert all(x.dtype == np.float32 and x.shape == (3, 70) for x in out.values())
    wide = factors.alpha158(**inputs, dtype=np.float64)
    assert all(x.dtype == np.float64 for x in wide.values())
    np.testing.assert_allclose(wide["MA20"], out["MA20"], rtol=1e-5)


def test_inputs_must_share_a_shape():
    inputs, _ = _random_inputs(3, 70)
    inputs["volume"] = inputs["volume"][:, 1:]
    with pytest.raises(ValueError, match="volume"):
        factors.alpha158(**inputs)


def test_frames_in_frames_out_and_the_long_layout():
    pd = pytest.importorskip("pandas")
    inputs, data = _random_inputs(4, 80, np.float64)
    index = pd.DatetimeIndex(data.dates, name="date")
    frames = {k: pd.DataFrame(v.T, index=index, columns=data.names) for k, v in inputs.items()}
    out = factors.alpha158(**frames)
    arrays = factors.alpha158(**inputs)
    for name in ("KMID", "RSQR60", "IMXD10", "VSUMD30"):
        assert out[name].index.equals(index) and list(out[name].columns) == data.names
        np.testing.assert_array_equal(out[name].to_numpy(), arrays[name].T)
    long = factors.to_long(out)
    assert long.index.names == ["datetime", "instrument"] and tuple(long.columns) == NAMES
    # the rows of a security start on its listing day, and dates come first
    listed = (~np.isnan(inputs["close"])).sum()
    assert len(long) == listed
    assert long.index.is_monotonic_increasing
    day, inst = long.index[-1]
    assert long.loc[(day, inst), "CORR20"] == out["CORR20"].loc[day, inst]
