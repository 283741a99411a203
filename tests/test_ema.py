"""Exponential averages (ema, dma, sma) and the linear weighted moving average (lwma)."""

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import SKIP_NAN, STRICT
from reference import assert_same_bits, ref_ema_impl, ref_lwma

nan, inf = np.nan, np.inf
BOTH = SKIP_NAN | STRICT
BIG = 2**64 - 1
SENTINEL = -7.0


def ctx(**kw):
    ma_lib.set_ctx(**{"start": 0, "end": 0, "groups": 0, "flags": 0, **kw})


def call(func, x, *args, dtype=np.float64):
    x = np.asarray(x, dtype=dtype)
    r = np.full(len(x), SENTINEL, dtype=dtype)
    assert func(r, x, *args) is None
    return r


@pytest.mark.parametrize(
    "name, params, scalars, doc",
    [
        ("ema", "r, input, periods", ("int",), "Exponential Moving Average (variant of EMA)\n\nalpha = 2 / (n + 1)\n\nSee https://en.wikipedia.org/wiki/Moving_average#Exponential_moving_average"),
        ("dma", "r, input, weight", ("float",), "Exponential Moving Average"),
        ("sma", "r, input, n, m", ("int", "int"), "Exponential Moving Average (variant of well-known EMA) weight = m / n"),
        ("lwma", "r, input, periods", ("int",), "Linear Weighted Moving Average"),
    ],
)
def test_signature_shape_and_doc(name, params, scalars, doc):
    func = getattr(ma_lib, name)
    assert func.__doc__ == doc
    assert func.__text_signature__ == "(" + params + ")"
    row = ma_lib._algo._functions[name]
    assert (row["shape"], row["axis"], row["scalars"], row["float32"]) == ("one_input", "time_series", scalars, True)


def test_ema_is_added_to_the_module_first():
    names = [name for name, value in vars(ma_lib._algo).items() if callable(value)]
    assert names[:2] == ["ema", "set_ctx"]
    assert names[2:] == sorted(names[2:])

# (function, its parameters) -> (alpha as the kernel forms it, warm-up length)
def alpha_of(name, args, dtype):
    t = np.dtype(dtype).type
    if name == "ema":
        return t(2) / t(args[0] + 1), args[0]
    if name == "dma":
        return t(args[0]), 0
    with np.errstate(invalid="ignore"):  # sma(0, 0): NaN
        return t(args[1]) / t(args[0]), 0


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "name, x, args, kw, expected",
    [
        ("ema", [2, 4, 6], (3,), {}, [2, 3, 4.5]),
        ("ema", [2, 4, 6, 8], (3,), {"flags": STRICT}, [nan, nan, 5, 6.5]),
        ("ema", [2, nan, 4], (3,), {"flags": SKIP_NAN}, [2, nan, 3]),
        ("ema", [2, nan, 4], (3,), {}, [2, nan, nan]),
        ("ema", [nan, 2, 4], (3,), {"flags": SKIP_NAN}, [nan, nan, nan]),
        # the strict warm-up reseeds the state, so a NaN first value is forgotten
        ("ema", [nan, 2, 4, 6], (3,), {"flags": STRICT}, [nan, nan, 3, 4.5]),
        ("ema", [2, nan, 4, 6], (3,), {"flags": BOTH}, [nan, nan, 3, 4.5]),
        ("ema", [1, 2, inf, 3], (1,), {}, [1, 2, inf, nan]),
        # start: earlier positions keep what r held; the state begins at the block's first value
        ("ema", [2, 9, 9, 6], (3,), {"start": 3}, [SENTINEL, SENTINEL, SENTINEL, 4]),
        ("ema", [2, 4, 6, 8], (3,), {"start": 2, "groups": 2}, [SENTINEL, 3, SENTINEL, 7]),
        # end is not consulted
        ("ema", [2, 4, 6], (3,), {"end": 1}, [2, 3, 4.5]),
        # the largest periods: a factor of 2**-63, not 2 / 0
        ("ema", [3, 5, 7], (BIG,), {}, [3, 3, 3]),
        ("ema", [3, 5, 7], (BIG,), {"flags": STRICT}, [nan, nan, nan]),
        ("dma", [2, 4, 6], (0.5,), {}, [2, 3, 4.5]),
        ("dma", [2, 4, 6], (0.0,), {"flags": STRICT}, [2, 2, 2]),
        ("dma", [2, 4, 6], (1.0,), {}, [2, 4, 6]),
        ("sma", [2, 4, 6], (4, 2), {"flags": STRICT}, [2, 3, 4.5]),
        ("sma", [2, 4, 6], (4, 0), {}, [2, 2, 2]),
        ("sma", [2, 4, 6], (0, 0), {}, [nan, nan, nan]),
    ],
)
def test_exponential_worked_examples(name, x, args, kw, expected, dtype):
    ctx(**kw)
    r = call(getattr(ma_lib, name), x, *args, dtype=dtype)
    np.testing.assert_array_equal(r, np.asarray(expected, dtype=dtype))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "name, args",
    [("ema", (0,)), ("dma", (-0.25,)), ("dma", (1.5,)), ("dma", (-inf,)), ("sma", (2, 3)), ("sma", (0, 1))],
)
def test_factor_outside_zero_to_one_is_refused(name, args, dtype):
    r = np.full(5, SENTINEL, dtype=dtype)
    with pytest.raises(ValueError, match=r"^invalid parameter: alpha must be between 0 and 1$"):
        getattr(ma_lib, name)(r, np.ones(5, dtype=dtype), *args)
    assert (r == SENTINEL).all()


class _Half:
    def __float__(self):
        return 0.5


@pytest.mark.parametrize("weight", [0.5, 1, np.float32(0.5), _Half()], ids=["float", "int", "np.float32", "__float__"])
def test_weight_takes_anything_convertible_to_float(weight):
    expected = [2, 3, 4.5] if weight != 1 else [2, 4, 6]
    np.testing.assert_array_equal(call(ma_lib.dma, [2, 4, 6], weight), expected)


@pytest.mark.parametrize(
    "weight, exc", [("0.5", TypeError), (None, TypeError), (10**400, OverflowError)], ids=["str", "None", "huge"]
)
def test_weight_conversion_errors(weight, exc):
    r = np.full(3, SENTINEL)
    with pytest.raises(exc):
        ma_lib.dma(r, np.ones(3), weight)
    assert (r == SENTINEL).all()


def test_nan_weight_is_accepted_and_gives_nan():
    np.testing.assert_array_equal(call(ma_lib.dma, [1, 2, 3], nan), [nan, nan, nan])


@pytest.mark.parametrize("name, args", [("ema", (3,)), ("dma", (0.5,)), ("sma", (2, 1)), ("lwma", (3,))])
def test_length_mismatch_comes_first(name, args):
    r = np.full(10, SENTINEL)
    with pytest.raises(ValueError, match=r"^result length \(10\) should be the same as as input length \(12\)$"):
        getattr(ma_lib, name)(r, np.ones(12), *args)
    # even with a factor out of range
    bad = {"ema": (0,), "dma": (2.0,), "sma": (1, 2), "lwma": (0,)}[name]
    with pytest.raises(ValueError, match="result length"):
        getattr(ma_lib, name)(r, np.ones(12), *bad)
    assert (r == SENTINEL).all()


def _random_data(rng, size):
    x = rng.normal(scale=100, size=size)
    x[rng.random(size) < rng.choice([0.0, 0.05, 0.3])] = nan
    if rng.random() < 0.2 and size:
        x[rng.integers(0, size)] = rng.choice([inf, -inf])
    return x


def _random_ctx(rng):
    return dict(
        start=int(rng.integers(-30, 31)) if rng.random() < 0.7 else 0,
        end=int(rng.integers(-10, 60)) if rng.random() < 0.3 else 0,
        groups=int(rng.choice([0, 1, 2, 3, 7, 11, 40, 2000])),
        flags=int(rng.integers(0, 4)),
    )


EXPONENTIAL_ARGS = [
    ("ema", (1,)), ("ema", (2,)), ("ema", (9,)), ("ema", (300,)), ("ema", (BIG,)),
    ("dma", (0.0,)), ("dma", (0.3,)), ("dma", (1.0,)), ("sma", (7, 3)), ("sma", (0, 0)),
]


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_exponential_random_contexts_match_reference(dtype):
    rng = np.random.default_rng(21)
    for _ in range(80):
        name, args = EXPONENTIAL_ARGS[rng.integers(len(EXPONENTIAL_ARGS))]
        x = _random_data(rng, int(rng.integers(1, 600))).astype(dtype)
        kw = _random_ctx(rng)
        before = rng.normal(size=len(x)).astype(dtype)  # what r held: kept before start
        ctx(**kw)
        r = before.copy()
        getattr(ma_lib, name)(r, x, *args)
        alpha, warmup = alpha_of(name, args, dtype)
        expected = ref_ema_impl(x, alpha, warmup, before, start=kw["start"], groups=kw["groups"], flags=kw["flags"])
        assert_same_bits(r, expected)


def test_exponential_float32_in_32_bit_arithmetic():
    rng = np.random.default_rng(4)
    x = (rng.random(2000) * 1000).astype(np.float32)
    ctx(groups=8)
    r = call(ma_lib.ema, x, 10, dtype=np.float32)
    alpha = np.float32(2) / np.float32(11)
    expected = ref_ema_impl(x, alpha, 10, np.full(2000, SENTINEL, np.float32), groups=8)
    wide = ref_ema_impl(x.astype(np.float64), 2 / 11, 10, np.full(2000, SENTINEL), groups=8).astype(np.float32)
    assert (wide != expected).any()
    assert_same_bits(r, expected)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "x, periods, kw, expected",
    [
        ([1, 2, 3, 4], 3, {}, [nan, nan, 14 / 6, 20 / 6]),
        ([1, 2, 3, 4], 3, {"flags": STRICT}, [nan, nan, 14 / 6, 20 / 6]),
        ([1, nan, 3, 5], 2, {"flags": SKIP_NAN}, [nan, nan, 7 / 3, 13 / 3]),
        ([1, nan, 3, 5], 2, {"flags": BOTH}, [nan, nan, nan, 13 / 3]),
        # a NaN in the preload shifts the weights exactly as it does later on
        ([1, nan, 2, 3, 4, 5], 3, {"start": 3}, [nan, nan, nan, nan, 20 / 6, 26 / 6]),
        ([1, nan, 2, 3, 4, 5], 3, {}, [nan, nan, nan, nan, 20 / 6, 26 / 6]),
        ([1, 2, 3, 4, 5], 2, {"start": 3, "flags": SKIP_NAN}, [nan, nan, nan, nan, 14 / 3]),
        ([1, 2, 3, 4], 0, {}, [nan] * 4),
        ([1, 2, 3, 4], 0, {"flags": SKIP_NAN}, [nan] * 4),
        ([1, 2, 3, 4], 9, {"flags": SKIP_NAN}, [nan] * 4),
        ([1, 2, 3, 4], BIG, {}, [nan] * 4),
        ([1, 2, 3, 4], BIG, {"flags": SKIP_NAN}, [nan] * 4),
    ],
)
def test_lwma_worked_examples(x, periods, kw, expected, dtype):
    ctx(**kw)
    r = call(ma_lib.lwma, x, periods, dtype=dtype)
    np.testing.assert_allclose(r, np.asarray(expected, dtype=dtype), rtol=1e-6 if dtype == np.float32 else 1e-15)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_lwma_of_one_period_copies_the_whole_input(dtype):
    ctx(start=2, end=-1, groups=2, flags=BOTH)
    x = np.array([1.5, nan, -0.0, inf, 3.25, nan], dtype=dtype)
    uint = np.uint32 if dtype == np.float32 else np.uint64
    np.testing.assert_array_equal(call(ma_lib.lwma, x, 1, dtype=dtype).view(uint), x.view(uint))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_lwma_random_contexts_match_reference(dtype):
    rng = np.random.default_rng(22)
    for _ in range(80):
        n = [0, 2, 3, 5, 17, 25, 300, BIG][rng.integers(8)]
        x = _random_data(rng, int(rng.integers(0, 600))).astype(dtype)
        kw = _random_ctx(rng)
        ctx(**kw)
        assert_same_bits(call(ma_lib.lwma, x, n, dtype=dtype), ref_lwma(x, n, **kw))


@pytest.mark.parametrize("name, args", [("ema", (5,)), ("dma", (0.25,)), ("sma", (5, 2)), ("lwma", (4,))])
def test_list_mode_matches_single_calls(name, args):
    ctx(groups=3, start=2, flags=STRICT)
    rng = np.random.default_rng(9)
    xs = [rng.normal(50, 30, size=n).astype(np.float32) for n in (0, 1, 5, 31, 64, 200)]
    rs = [np.full(len(x), SENTINEL, np.float32) for x in xs]
    func = getattr(ma_lib, name)
    assert func(rs, xs, *args) is None
    for r, x in zip(rs, xs):
        assert_same_bits(r, call(func, x, *args, dtype=np.float32))
