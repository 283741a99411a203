"""Carrying the last valid value over NaN gaps (backfill) and rolling NaN counts (count_nans)."""

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import SKIP_NAN, STRICT
from reference import assert_same_bits, ref_backfill, ref_count_nans

nan, inf = np.nan, np.inf
BOTH = SKIP_NAN | STRICT
HUGE = 2**64 - 1
SENTINEL = -7.0
S = SENTINEL


def run(func, x, *params, dtype=np.float64):
    x = np.asarray(x, dtype=dtype)
    r = np.full(len(x), SENTINEL, dtype=dtype)
    assert func(r, x, *params) is None
    return r


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "x, ctx, expected",
    [
        ([nan, 1, nan, nan, 3, nan], {}, [nan, 1, 1, 1, 3, 3]),
        ([nan, 1, nan, nan, 3, nan], {"flags": BOTH}, [nan, 1, 1, 1, 3, 3]),
        # a value before start is not carried in
        ([1, 2, nan, 4], {"start": 2}, [nan, nan, nan, 4]),
        # positions from end on keep what r held
        ([1, nan, 3, 4], {"end": 2}, [1, 1, S, S]),
        ([1, 2, nan, 4, 5, nan], {"groups": 2, "start": 1, "end": 2}, [nan, 2, S, nan, 5, S]),
        ([1, nan, 3, 4], {"start": 3, "end": 2}, [nan, nan, nan, S]),
        ([-0.0, nan, inf, nan], {}, [-0.0, -0.0, inf, inf]),
    ],
)
def test_backfill_worked_examples(x, ctx, expected, dtype):
    ma_lib.set_ctx(**ctx)
    assert_same_bits(run(ma_lib.backfill, x, dtype=dtype), np.asarray(expected, dtype=dtype))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "x, periods, ctx, expected",
    [
        ([1, nan, nan, 4], 2, {}, [0, 1, 2, 1]),
        ([1, nan, nan, 4], 2, {"flags": STRICT}, [nan, 1, 2, 1]),
        ([1, nan, nan, 4], 2, {"flags": BOTH}, [nan, 1, 2, 1]),
        # the positions before start that belong to the first windows are counted
        ([nan, nan, 1, 2, 3], 3, {"start": 2}, [nan, nan, 2, 1, 0]),
        ([nan, nan, 1, 2, 3], 3, {"start": 2, "end": 3, "flags": STRICT}, [nan, nan, 2, nan, nan]),
        ([nan, 1, nan, nan], 1, {"groups": 2}, [1, 0, 1, 1]),
        ([1, 2, 3], 2, {}, [0, 0, 0]),
        # an empty window counts nothing, under the strict flag too
        ([nan, 1, nan], 0, {}, [0, 0, 0]),
        ([nan, 1, nan], 0, {"flags": STRICT, "start": 1}, [nan, 0, 0]),
        ([nan, 1, nan, nan], 9, {}, [1, 1, 2, 3]),
        ([nan, 1, nan, nan], 9, {"flags": STRICT}, [nan] * 4),
        ([nan, 1, nan, nan], HUGE, {"start": -1}, [nan, nan, nan, 3]),
        ([nan, 1, nan, nan], HUGE, {"flags": STRICT}, [nan] * 4),
    ],
)
def test_count_nans_worked_examples(x, periods, ctx, expected, dtype):
    ma_lib.set_ctx(**ctx)
    assert_same_bits(run(ma_lib.count_nans, x, periods, dtype=dtype), np.asarray(expected, dtype=dtype))


def _random_case(rng, dtype):
    size = int(rng.integers(0, 600))
    x = rng.normal(scale=100, size=size).astype(dtype)
    x[rng.random(size) < rng.choice([0.0, 0.05, 0.5, 1.0])] = nan
    ctx = dict(
        start=int(rng.integers(-30, 31)) if rng.random() < 0.7 else 0,
        end=int(rng.integers(-10, 60)) if rng.random() < 0.3 else 0,
        groups=int(rng.choice([0, 1, 2, 3, 7, 11, 40, 2000])),
        flags=int(rng.integers(0, 4)),
    )
    return x, ctx


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_random_contexts_match_reference(dtype):
    rng = np.random.default_rng(17 + np.dtype(dtype).itemsize)
    for _ in range(150):
        x, ctx = _random_case(rng, dtype)
        n = [0, 1, 2, 3, 5, 17, 300, HUGE][rng.integers(8)]
        ma_lib.set_ctx(**ctx)
        before = np.full(len(x), SENTINEL, dtype=dtype)
        r = before.copy()
        ma_lib.backfill(r, x)
        flagless = {k: v for k, v in ctx.items() if k != "flags"}
        try:
            assert_same_bits(r, ref_backfill(x, before, **flagless))
            assert_same_bits(run(ma_lib.count_nans, x, n, dtype=dtype), ref_count_nans(x, n, **ctx))
        except AssertionError as exc:
            raise AssertionError(f"periods={n} size={len(x)} {ctx}: {exc}") from None


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_lists(dtype):
    ma_lib.set_ctx(groups=3, start=2, flags=STRICT)
    rng = np.random.default_rng(4)
    xs = [_random_case(rng, dtype)[0] for _ in range(6)]
    for func, params in (("backfill", ()), ("count_nans", (4,))):
        rs = [np.full(len(x), SENTINEL, dtype=dtype) for x in xs]
        assert getattr(ma_lib, func)(rs, xs, *params) is None
        for r, x in zip(rs, xs):
            assert_same_bits(r, run(getattr(ma_lib, func), x, *params, dtype=dtype))


@pytest.mark.parametrize(
    "make",
    [
        lambda: (np.full(5, SENTINEL), np.ones(5, dtype=bool)),
        lambda: (np.zeros(5, dtype=bool), np.ones(5)),
        lambda: (np.full(5, SENTINEL, dtype=np.float32), np.ones(5)),
        lambda: ([np.full(5, SENTINEL)], [np.ones(5, dtype=bool)]),
    ],
    ids=["bool-input", "bool-r", "mixed-widths", "bool-list"],
)
@pytest.mark.parametrize("func", ["backfill", "count_nans"])
def test_wrong_kinds_of_array_are_invalid_input(func, make):
    r, x = make()
    params = (3,) if func == "count_nans" else ()
    with pytest.raises(ValueError) as info:
        getattr(ma_lib, func)(r, x, *params)
    assert info.value.args == ("invalid input",)
    for out in r if isinstance(r, list) else [r]:
        assert (out == SENTINEL).all() or (out.dtype == bool and not out.any())


@pytest.mark.parametrize("func", ["backfill", "count_nans"])
def test_length_mismatch_leaves_r_untouched(func):
    r = np.full(10, SENTINEL)
    params = (HUGE,) if func == "count_nans" else ()
    with pytest.raises(ValueError) as info:
        getattr(ma_lib, func)(r, np.ones(12), *params)
    assert info.value.args == ("result length (10) should be the same as as input length (12)",)
    assert (r == SENTINEL).all()


@pytest.mark.parametrize(
    "func, params, doc",
    [
        ("backfill", "(r, input)", "Forward-fill NaN values with the last valid observation"),
        ("count_nans", "(r, input, periods)", "Count number of NaN values in a rolling window"),
    ],
)
def test_signature_and_doc(func, params, doc):
    fn = getattr(ma_lib, func)
    assert (fn.__text_signature__, fn.__doc__) == (params, doc)
