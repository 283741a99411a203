"""Moving sums: sum, sumif and sumbars."""

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import SKIP_NAN, STRICT
from reference import assert_same_bits, ref_sum, ref_sumbars, ref_sumif

nan, inf = np.nan, np.inf
BOTH = SKIP_NAN | STRICT
BIG = 2**64 - 1
T, F = True, False


def ctx(**kw):
    ma_lib.set_ctx(**{"start": 0, "end": 0, "groups": 0, "flags": 0, **kw})


def fresh(n, dtype):
    return np.full(n, -7.0, dtype=dtype)


def call(func, x, *args, dtype=np.float64, cond=None):
    x = np.asarray(x, dtype=dtype)
    r = fresh(len(x), dtype)
    arrays = (x,) if cond is None else (x, np.asarray(cond, dtype=bool))
    assert func(r, *arrays, *args) is None
    return r


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "x, periods, kw, expected",
    [
        ([1, 2, 3, 4], 3, {}, [1, 3, 6, 9]),
        ([1, 2, 3, 4], 3, {"flags": STRICT}, [nan, nan, 6, 9]),
        # a NaN spoils the fixed windows that hold it
        ([1, 2, nan, 4, 5, 6], 2, {}, [1, 3, nan, nan, 9, 11]),
        ([1, nan, 3, 5], 2, {"flags": SKIP_NAN}, [1, nan, 4, 8]),
        ([1, nan, 3, 5], 2, {"flags": BOTH}, [nan, nan, nan, 8]),
        # the fixed window reads history before start; the NaN-skipping one does not
        ([1, 2, 3, 4], 2, {"start": 2}, [nan, nan, 5, 7]),
        ([1, 2, 3, 4], 2, {"start": 2, "flags": SKIP_NAN}, [nan, nan, 3, 7]),
        ([1, 2, 3, 4, 5], 2, {"end": -1, "groups": 2}, [1, nan, 3, nan, nan]),
        # running totals: flags not consulted, NaN repeats the total, NaN before the first value
        ([1, nan, 2], 0, {}, [1, 1, 3]),
        ([nan, 1, 2], 0, {"flags": BOTH}, [nan, 1, 3]),
        ([1, 2, 3, 4], 0, {"start": 2}, [nan, nan, 3, 7]),
        ([1, inf, 2], 0, {}, [1, inf, inf]),
        # periods larger than the block
        ([1, 2, nan, 4], 9, {}, [1, 3, nan, nan]),
        ([1, 2, nan, 4], 9, {"flags": SKIP_NAN}, [1, 3, nan, 7]),
        ([1, 2, 3, 4], BIG, {"flags": STRICT}, [nan] * 4),
        ([1, 2, 3, 4], BIG, {"start": 3}, [nan, nan, nan, 10]),
        ([1, 2, 3, 4], 1, {}, [1, 2, 3, 4]),
        # an infinity that leaves the window leaves nothing behind
        ([1, inf, 1, 1], 2, {}, [1, inf, inf, 2]),
    ],
)
def test_sum_worked_examples(x, periods, kw, expected, dtype):
    ctx(**kw)
    np.testing.assert_array_equal(call(ma_lib.sum, x, periods, dtype=dtype), np.asarray(expected, dtype=dtype))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "x, cond, periods, kw, expected",
    [
        # a NaN under a false condition blocks nothing
        ([1, nan, 3], [T, F, T], 2, {}, [1, 1, 3]),
        ([1, nan, 3], [T, T, T], 2, {}, [1, nan, nan]),
        ([1, 2, 3], [F, F, F], 2, {}, [0, 0, 0]),
        ([1, 2, 3], [F, F, F], 2, {"flags": STRICT}, [nan, 0, 0]),
        ([1, 2, 3], [F, F, F], 0, {}, [nan, nan, nan]),
        ([nan, 2, 3, nan, 5], [T, F, T, T, F], 0, {}, [nan, nan, 3, 3, 3]),
        # the NaN-skipping window is made of valid values whatever their condition
        ([1, nan, 3, 5, 7], [F, T, T, T, F], 2, {"flags": SKIP_NAN}, [0, nan, 3, 8, 5]),
        ([1, nan, 3, 5, 7], [F, T, T, T, F], 2, {"flags": BOTH}, [nan, nan, nan, 8, 5]),
        ([1, 2, 3, 4], [T, F, T, T], 2, {"start": 2}, [nan, nan, 3, 7]),
    ],
)
def test_sumif_worked_examples(x, cond, periods, kw, expected, dtype):
    ctx(**kw)
    r = call(ma_lib.sumif, x, periods, dtype=dtype, cond=cond)
    np.testing.assert_array_equal(r, np.asarray(expected, dtype=dtype))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "x, amount, kw, expected",
    [
        ([1, 2, 3, 4], 5.0, {}, [nan, nan, 2, 2]),
        ([1, 2, 3, 4], 1.0, {}, [1, 1, 1, 1]),
        ([4, nan, 1, 1], 5.0, {}, [nan, nan, nan, nan]),
        ([4, nan, 1, 1], 5.0, {"flags": SKIP_NAN}, [nan, nan, 2, 3]),
        # with the NaN skipped and nothing needed, no value is summed at all
        ([1, nan, 2], 0.0, {"flags": SKIP_NAN}, [1, 0, 1]),
        ([1, nan, 2], -1.0, {"flags": SKIP_NAN}, [1, 0, 1]),
        ([1, 2, 3, 4], nan, {}, [nan] * 4),
        ([1, 2, 3, 4], inf, {"flags": SKIP_NAN}, [nan] * 4),
        ([1, inf, 3, 4], inf, {}, [nan, 1, 2, 3]),
        ([1, 2, 3, 4], -inf, {}, [1, 1, 1, 1]),
        # the walk reads before start, never across a block
        ([3, 3, 1, 1], 5.0, {"start": 2}, [nan, nan, 3, 3]),
        ([3, 3, 1, 1], 5.0, {"groups": 2}, [nan, 2, nan, nan]),
    ],
)
def test_sumbars_worked_examples(x, amount, kw, expected, dtype):
    ctx(**kw)
    np.testing.assert_array_equal(call(ma_lib.sumbars, x, amount, dtype=dtype), np.asarray(expected, dtype=dtype))


def test_sumbars_amount_is_rounded_to_float32():
    # 1 + 2**-30 is above 1 in float64 but rounds to 1 in float32
    amount = 1 + 2.0**-30
    np.testing.assert_array_equal(call(ma_lib.sumbars, [1, 1], amount, dtype=np.float32), [1, 1])
    np.testing.assert_array_equal(call(ma_lib.sumbars, [1, 1], amount, dtype=np.float64), [nan, 2])


PERIODS = [0, 1, 2, 3, 5, 17, 25, 300, BIG]


@pytest.mark.parametrize(
    "name, params, shape, scalars, doc",
    [
        ("sum", "r, input, periods", "one_input", ("int",), "Calculate sum of values in preceding `periods` window"),
        ("sumif", "r, input, condition, periods", "conditional", ("int",),
         "Calculate sum of values in preceding `periods` window where `condition` is true"),
        ("sumbars", "r, input, amount", "one_input", ("float",),
         "Calculate number of periods (bars) backwards until the sum of values is greater than or equal to `amount`"),
    ],
)
def test_signature_shape_and_doc(name, params, shape, scalars, doc):
    func = getattr(ma_lib, name)
    assert func.__doc__ == doc
    assert func.__text_signature__ == "(" + params + ")"
    row = ma_lib._algo._functions[name]
    assert (row["shape"], row["axis"], row["scalars"], row["float32"]) == (shape, "time_series", scalars, True)

def _random_case(rng, dtype):
    size = int(rng.integers(0, 700))
    x = rng.normal(scale=100, size=size)
    x[rng.random(size) < rng.choice([0.0, 0.05, 0.3])] = nan
    if rng.random() < 0.2 and size:
        x[rng.integers(0, size)] = rng.choice([inf, -inf])
    kw = dict(
        start=int(rng.integers(-30, 31)) if rng.random() < 0.7 else 0,
        end=int(rng.integers(-10, 60)) if rng.random() < 0.3 else 0,
        groups=int(rng.choice([0, 1, 2, 3, 7, 11, 40, 2000])),
        flags=int(rng.integers(0, 4)),
    )
    return x.astype(dtype), kw


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("func", ["sum", "sumif", "sumbars"])
def test_random_contexts_match_reference(func, dtype):
    rng = np.random.default_rng({"sum": 1, "sumif": 2, "sumbars": 3}[func])
    for _ in range(60):
        x, kw = _random_case(rng, dtype)
        ctx(**kw)
        if func == "sum":
            n = PERIODS[rng.integers(len(PERIODS))]
            actual, expected = call(ma_lib.sum, x, n, dtype=dtype), ref_sum(x, n, **kw)
        elif func == "sumif":
            n = PERIODS[rng.integers(len(PERIODS))]
            cond = rng.random(len(x)) < rng.choice([0.0, 0.5, 1.0])
            actual, expected = call(ma_lib.sumif, x, n, dtype=dtype, cond=cond), ref_sumif(x, cond, n, **kw)
        else:
            amount = float(rng.choice([-50.0, 0.0, 80.0, 400.0, 3000.0]))
            actual, expected = call(ma_lib.sumbars, x, amount, dtype=dtype), ref_sumbars(x, amount, **kw)
        assert_same_bits(actual, expected)


def test_float32_sums_in_32_bit_arithmetic():
    rng = np.random.default_rng(5)
    x = (rng.random(3000) * 1000 - 300).astype(np.float32)
    x[rng.random(3000) < 0.05] = nan
    for periods in (0, 7):
        expected = ref_sum(x, periods, groups=3)
        wide = ref_sum(x.astype(np.float64), periods, groups=3).astype(np.float32)
        finite = ~np.isnan(expected)
        assert (wide[finite] != expected[finite]).any()
        ctx(groups=3)
        assert_same_bits(call(ma_lib.sum, x, periods, dtype=np.float32), expected)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "func, args",
    [(ma_lib.sum, (3,)), (ma_lib.sum, (0,)), (ma_lib.sumbars, (5.0,)), (ma_lib.sumif, (3,))],
    ids=["sum", "sum-running", "sumbars", "sumif"],
)
def test_length_mismatch_leaves_r_untouched(func, args, dtype):
    r, x = fresh(10, dtype), np.ones(12, dtype=dtype)
    arrays = (x, np.ones(12, dtype=bool)) if func is ma_lib.sumif else (x,)
    with pytest.raises(ValueError, match=r"^result length \(10\) should be the same as as input length \(12\)$"):
        func(r, *arrays, *args)
    assert (r == -7).all()


def test_sumif_short_condition_reports_r_and_input():
    r, x = fresh(10, np.float64), np.ones(10)
    with pytest.raises(ValueError, match=r"^result length \(10\) should be the same as as input length \(10\)$"):
        ma_lib.sumif(r, x, np.ones(9, dtype=bool), 2)
    assert (r == -7).all()


def _read_only(a):
    a.flags.writeable = False
    return a


@pytest.mark.parametrize(
    "arrays, message",
    [
        (lambda r: (r, np.ones(4), np.ones(4)), "invalid input (expected float, float, bool)"),
        (lambda r: (r, np.ones(4), np.ones(4, dtype=np.uint8)), "invalid input (expected float, float, bool)"),
        (lambda r: (r, np.ones(4, dtype=np.int64), np.ones(4, dtype=bool)),
         "invalid input (expected float, float, bool)"),
        (lambda r: (r, np.ones(4, dtype=np.float32), np.ones(4, dtype=bool)),
         "invalid input (expected float, float, bool)"),
        (lambda r: (r, np.ones(4), np.ones((2, 2), dtype=bool)), "invalid input (expected float, float, bool)"),
        (lambda r: ([r], [np.ones(4)], [np.ones(4, dtype=bool)]), "invalid input (expected float, float, bool)"),
        (lambda r: (r, r, np.ones(4, dtype=bool)), "invalid input (expected float, float, bool)"),
        (lambda r: (r, np.ones(4), r.view(np.uint8)[:4].view(bool)), "invalid input (expected float, float, bool)"),
        (lambda r: (_read_only(r), np.ones(4), np.ones(4, dtype=bool)),
         "invalid input (expected float, float, bool)"),
        (lambda r: (r, np.ones(4), np.ones(8, dtype=bool)[::2]), "failed to get slice"),
    ],
    ids=["float-condition", "uint8-condition", "int-input", "mixed-widths", "2d-condition", "lists",
         "r-is-input", "r-is-condition", "read-only-r", "strided-condition"],
)
def test_sumif_bad_arrays(arrays, message):
    r = fresh(4, np.float64)
    with pytest.raises(ValueError) as info:
        ma_lib.sumif(*arrays(r), 2)
    assert info.value.args == (message,)
    assert (r == -7).all()


@pytest.mark.parametrize("func, arg, ref", [(ma_lib.sum, 4, ref_sum), (ma_lib.sumbars, 150.0, ref_sumbars)])
def test_list_mode_matches_single_calls(func, arg, ref):
    ctx(groups=3, start=2, flags=SKIP_NAN)
    rng = np.random.default_rng(9)
    xs = [rng.normal(50, 30, size=n).astype(np.float32) for n in (0, 1, 5, 31, 64, 200)]
    rs = [fresh(len(x), np.float32) for x in xs]
    assert func(rs, xs, arg) is None
    for r, x in zip(rs, xs):
        assert_same_bits(r, ref(x, arg, groups=3, start=2, flags=SKIP_NAN))
