"""Lags (ref), rolling counts of true conditions (count), bars since the last or first true condition."""

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import SKIP_NAN, STRICT
from reference import assert_same_bits, ref_barslast, ref_barssince, ref_count, ref_ref

nan, inf = np.nan, np.inf
BOTH = SKIP_NAN | STRICT
HUGE = 2**64 - 1
SENTINEL = -7.0
T, F = True, False


def run(func, x, *params, dtype=np.float64):
    before = x.copy()
    r = np.full(len(x), SENTINEL, dtype=dtype)
    assert func(r, x, *params) is None
    np.testing.assert_array_equal(x, before)
    return r


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "x, periods, ctx, expected",
    [
        ([1, 2, 3, 4], 2, {}, [nan, nan, 1, 2]),
        # the sources before start are read all the same
        ([1, 2, 3, 4], 2, {"start": 2}, [nan, nan, 1, 2]),
        ([1, 2, 3, 4], 1, {"start": 1, "end": 3}, [nan, 1, 2, nan]),
        ([1, nan, 3, 4], 1, {}, [nan, 1, nan, 3]),
        ([1, nan, 3, 4], 0, {"flags": STRICT}, [1, nan, 3, 4]),
        ([1, 2, 3, 4, 5, 6], 1, {"groups": 2}, [nan, 1, 2, nan, 4, 5]),
        # the skip-NaN form counts only valid values, from start on
        ([1, nan, 3, 4], 1, {"flags": SKIP_NAN}, [nan, nan, 1, 3]),
        ([1, nan, 3, 4, nan, 6], 2, {"flags": BOTH}, [nan, nan, nan, 1, nan, 3]),
        ([1, 2, 3, 4, 5], 1, {"start": 2, "flags": SKIP_NAN}, [nan, nan, nan, 3, 4]),
        ([1, nan, 3, 4], 0, {"flags": SKIP_NAN}, [1, nan, 3, 4]),
        ([-0.0, inf, -inf], 1, {"flags": SKIP_NAN}, [nan, -0.0, inf]),
        # periods at least the block length: nothing that far back
        ([1, 2, 3, 4], 4, {}, [nan] * 4),
        ([1, 2, 3, 4], HUGE, {}, [nan] * 4),
        ([1, 2, 3, 4], HUGE, {"start": -1, "flags": SKIP_NAN}, [nan] * 4),
        ([1, 2, 3, 4], 2**63, {"flags": SKIP_NAN}, [nan] * 4),
    ],
)
def test_ref_worked_examples(x, periods, ctx, expected, dtype):
    ma_lib.set_ctx(**ctx)
    r = run(ma_lib.ref, np.asarray(x, dtype=dtype), periods, dtype=dtype)
    assert_same_bits(r, np.asarray(expected, dtype=dtype))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "func, c, periods, ctx, expected",
    [
        ("count", [T, F, T, T], 3, {}, [1, 1, 2, 2]),
        ("count", [T, F, T, T], 3, {"flags": STRICT}, [nan, nan, 2, 2]),
        # no skip-NaN form for a condition
        ("count", [T, F, T, T], 3, {"flags": BOTH}, [nan, nan, 2, 2]),
        ("count", [T, F, T], 0, {}, [1, 1, 2]),
        ("count", [T, F, T], 0, {"flags": STRICT}, [1, 1, 2]),
        ("count", [T, T, T, F, T], 0, {"start": 2}, [nan, nan, 1, 1, 2]),
        ("count", [T, T, F, T], 1, {"flags": STRICT}, [1, 1, 0, 1]),
        # the positions before start fill the first window
        ("count", [T, T, T, F, T], 3, {"start": 3}, [nan, nan, nan, 2, 2]),
        ("count", [T, T, T, F, T], 3, {"start": 3, "end": 4, "flags": STRICT}, [nan, nan, nan, 2, nan]),
        ("count", [T, T, T, T], 2, {"groups": 2, "flags": STRICT}, [nan, 2, nan, 2]),
        ("count", [F, F, F], 2, {}, [0, 0, 0]),
        ("count", [T, F, T, T], 9, {}, [1, 1, 2, 3]),
        ("count", [T, F, T, T], 9, {"flags": STRICT}, [nan] * 4),
        ("count", [T, F, T, T], HUGE, {"start": 2}, [nan, nan, 2, 3]),
        ("count", [T, F, T, T], HUGE, {"flags": STRICT}, [nan] * 4),
        ("barslast", [F, T, F, F, T], None, {}, [nan, 0, 1, 2, 0]),
        ("barssince", [F, T, F, F, T], None, {}, [nan, 0, 1, 2, 3]),
        # a true condition before start is not seen
        ("barslast", [T, F, F, T, F], None, {"start": 1}, [nan, nan, nan, 0, 1]),
        ("barssince", [T, F, F, T, F], None, {"start": 1, "flags": BOTH}, [nan, nan, nan, 0, 1]),
        ("barslast", [T, F, T, F, F, T], None, {"groups": 2, "end": 2}, [0, 1, nan, nan, nan, nan]),
        ("barssince", [F, T, T, T, F, F], None, {"groups": 2}, [nan, 0, 1, 0, 1, 2]),
        ("barslast", [F, F, F], None, {}, [nan] * 3),
        ("barssince", [F, F, F], None, {}, [nan] * 3),
    ],
)
def test_condition_worked_examples(func, c, periods, ctx, expected, dtype):
    ma_lib.set_ctx(**ctx)
    params = () if periods is None else (periods,)
    r = run(getattr(ma_lib, func), np.asarray(c, dtype=bool), *params, dtype=dtype)
    assert_same_bits(r, np.asarray(expected, dtype=dtype))


def test_any_non_zero_byte_is_one_true_condition():
    # a boolean array over raw bytes: every non-zero byte counts once, and leaves as it entered
    c = np.array([2, 0, 255, 1, 0, 7], dtype=np.uint8).view(bool)
    assert_same_bits(run(ma_lib.count, c, 2), np.array([1, 1, 1, 2, 1, 1.0]))
    assert_same_bits(run(ma_lib.count, c, 0), np.array([1, 1, 2, 3, 3, 4.0]))
    assert_same_bits(run(ma_lib.barslast, c), np.array([0, 1, 0, 0, 1, 0.0]))
    assert_same_bits(run(ma_lib.barssince, c), np.array([0, 1, 2, 3, 4, 5.0]))


def _random_context(rng):
    return dict(
        start=int(rng.integers(-30, 31)) if rng.random() < 0.7 else 0,
        end=int(rng.integers(-10, 60)) if rng.random() < 0.3 else 0,
        groups=int(rng.choice([0, 1, 2, 3, 7, 11, 40, 2000])),
        flags=int(rng.integers(0, 4)),
    )


PERIODS = [0, 1, 2, 3, 5, 17, 300, HUGE]


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_ref_random_contexts_match_reference(dtype):
    rng = np.random.default_rng(41 + np.dtype(dtype).itemsize)
    for _ in range(150):
        size = int(rng.integers(0, 600))
        x = rng.normal(scale=100, size=size).astype(dtype)
        x[rng.random(size) < rng.choice([0.0, 0.05, 0.5])] = nan
        n, ctx = PERIODS[rng.integers(len(PERIODS))], _random_context(rng)
        ma_lib.set_ctx(**ctx)
        try:
            assert_same_bits(run(ma_lib.ref, x, n, dtype=dtype), ref_ref(x, n, **ctx))
        except AssertionError as exc:
            raise AssertionError(f"ref periods={n} size={size} {ctx}: {exc}") from None


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("func", ["count", "barslast", "barssince"])
def test_conditions_random_contexts_match_reference(func, dtype):
    rng = np.random.default_rng(len(func) + np.dtype(dtype).itemsize)
    for _ in range(150):
        size = int(rng.integers(0, 600))
        bytes_ = rng.integers(1, 256, size=size).astype(np.uint8)
        bytes_[rng.random(size) < rng.choice([0.0, 0.5, 0.97, 1.0])] = 0
        c = bytes_.view(bool)
        ctx = _random_context(rng)
        ma_lib.set_ctx(**ctx)
        if func == "count":
            n = PERIODS[rng.integers(len(PERIODS))]
            got, expected = run(ma_lib.count, c, n, dtype=dtype), ref_count(c, n, dtype, **ctx)
        else:
            del ctx["flags"]
            got = run(getattr(ma_lib, func), c, dtype=dtype)
            expected = (ref_barslast if func == "barslast" else ref_barssince)(c, dtype, **ctx)
        try:
            assert_same_bits(got, expected)
        except AssertionError as exc:
            raise AssertionError(f"{func} size={size} {ctx}: {exc}") from None


def test_long_ref_is_a_shift_of_every_block():
    groups, length = 37, 1000
    x = np.random.default_rng(3).normal(size=groups * length)
    ma_lib.set_ctx(groups=groups)
    r = run(ma_lib.ref, x, 7).reshape(groups, length)
    x2 = x.reshape(groups, length)
    assert np.isnan(r[:, :7]).all()
    np.testing.assert_array_equal(r[:, 7:], x2[:, :-7])


@pytest.mark.parametrize(
    "func, make",
    [
        ("count", lambda: (np.full(5, SENTINEL), np.ones(5))),
        ("barslast", lambda: (np.full(5, SENTINEL), np.ones(5, dtype=np.float32))),
        ("barssince", lambda: (np.full(5, SENTINEL), np.ones(5, dtype=np.uint8))),
        ("count", lambda: (np.zeros(5, dtype=bool), np.ones(5, dtype=bool))),
        ("barslast", lambda: (np.full(5, SENTINEL, dtype=np.float16), np.ones(5, dtype=bool))),
        ("ref", lambda: (np.full(5, SENTINEL), np.ones(5, dtype=bool))),
        ("ref", lambda: (np.zeros(5, dtype=bool), np.ones(5))),
        ("count", lambda: ([np.full(5, SENTINEL)], [np.ones(5)])),
        ("barssince", lambda: ([np.full(5, SENTINEL), np.full(5, SENTINEL, dtype=np.float32)],
                               [np.ones(5, dtype=bool)] * 2)),
    ],
)
def test_wrong_kinds_of_array_are_invalid_input(func, make):
    r, x = make()
    params = (3,) if func in ("count", "ref") else ()
    with pytest.raises(ValueError) as info:
        getattr(ma_lib, func)(r, x, *params)
    assert info.value.args == ("invalid input",)
    for out in r if isinstance(r, list) else [r]:
        assert (out == SENTINEL).all() or (out.dtype == bool and not out.any())


@pytest.mark.parametrize("func", ["ref", "count", "barslast", "barssince"])
def test_length_mismatch_leaves_r_untouched(func):
    x = np.ones(12, dtype=np.float64 if func == "ref" else bool)
    r = np.full(10, SENTINEL, dtype=np.float32)
    params = () if func.startswith("bars") else (HUGE,)
    with pytest.raises(ValueError) as info:
        getattr(ma_lib, func)(r, x.astype(np.float32) if func == "ref" else x, *params)
    assert info.value.args == ("result length (10) should be the same as as input length (12)",)
    assert (r == SENTINEL).all()


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_condition_lists(dtype):
    ma_lib.set_ctx(groups=2, start=1, flags=STRICT)
    rng = np.random.default_rng(8)
    cs = [rng.random(n) < 0.4 for n in (0, 1, 9, 40)]
    for func in ("count", "barslast", "barssince"):
        rs = [np.full(len(c), SENTINEL, dtype=dtype) for c in cs]
        params = (3,) if func == "count" else ()
        assert getattr(ma_lib, func)(rs, cs, *params) is None
        for r, c in zip(rs, cs):
            single = np.full(len(c), SENTINEL, dtype=dtype)
            getattr(ma_lib, func)(single, c, *params)
            assert_same_bits(r, single)
    # one set of the wrong length: the others are computed, that one is untouched
    rs = [np.full(4, SENTINEL, dtype=dtype), np.full(5, SENTINEL, dtype=dtype)]
    with pytest.raises(ValueError, match=r"^result length \(5\) should be the same as as input length \(4\)$"):
        ma_lib.count(rs, [cs[2][:4], cs[2][:4]], 2)
    assert (rs[0] != SENTINEL).all() and (rs[1] == SENTINEL).all()


@pytest.mark.parametrize(
    "func, params, doc",
    [
        ("ref", "(r, input, periods)", "Right shift input array by `periods`, r[i] = input[i - periods]"),
        ("count", "(r, input, periods)", "Calculate number of periods where condition is true in passed `periods` window"),
        ("barslast", "(r, input)", "Calculate number of bars since last condition true"),
        ("barssince", "(r, input)", "Calculate number of bars since first condition true"),
    ],
)
def test_signature_and_doc(func, params, doc):
    fn = getattr(ma_lib, func)
    assert (fn.__text_signature__, fn.__doc__) == (params, doc)
