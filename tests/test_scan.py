"""Conditional running sums and products: scan_add, scan_mul."""

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import SKIP_NAN, STRICT
from reference import assert_same_bits, ref_scan

nan, inf = np.nan, np.inf
SENTINEL = -7.0
T, F = True, False


def run(func, x, c, dtype):
    x, c = np.asarray(x, dtype=dtype), np.asarray(c, dtype=bool)
    r = np.full(len(x), SENTINEL, dtype=dtype)
    assert func(r, x, c) is None
    return r


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "func, x, c, ctx, expected",
    [
        # a true position holding NaN is passed over
        ("scan_add", [1, 2, nan, 4], [T, F, T, T], {}, [1, 1, 1, 5]),
        ("scan_mul", [2, 3, 4], [T, F, T], {}, [2, 2, 8]),
        ("scan_add", [1, 2, 3], [F, F, F], {}, [0, 0, 0]),
        ("scan_mul", [1, 2, 3], [F, F, F], {}, [1, 1, 1]),
        # no flag is consulted
        ("scan_add", [nan, 2, 3], [T, F, T], {"flags": SKIP_NAN | STRICT}, [0, 0, 3]),
        ("scan_add", [1, 2, 3, 4], [T, T, T, T], {"start": 2}, [nan, nan, 3, 7]),
        ("scan_mul", [1, 2, 3, 4], [T, T, T, T], {"start": 1, "end": 3}, [nan, 2, 6, nan]),
        ("scan_add", [1, 2, 3, 4], [T, T, T, T], {"groups": 2}, [1, 3, 3, 7]),
        # a NaN made by the arithmetic stays for the rest of the block
        ("scan_add", [inf, -inf, 1], [T, T, T], {}, [inf, nan, nan]),
        ("scan_mul", [0, inf, 1], [T, T, T], {}, [0, nan, nan]),
        ("scan_mul", [-1, 0, 5], [T, T, T], {}, [-1, -0.0, -0.0]),
        # the sum starts at +0 and stays +0 when -0 or a value and its opposite are added
        ("scan_add", [-0.0, 2, -2, -0.0], [T, T, T, T], {}, [0, 2, 0, 0]),
    ],
)
def test_worked_examples(func, x, c, ctx, expected, dtype):
    ma_lib.set_ctx(**ctx)
    r = run(getattr(ma_lib, func), x, c, dtype)
    assert_same_bits(r, np.asarray(expected, dtype=dtype))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("func", ["scan_add", "scan_mul"])
def test_random_contexts_match_reference(func, dtype):
    rng = np.random.default_rng(len(func) + np.dtype(dtype).itemsize)
    multiply = func == "scan_mul"
    for _ in range(120):
        size = int(rng.integers(0, 600))
        if multiply:
            x = rng.uniform(0.9, 1.1, size=size) * rng.choice([-1, 1], size=size)
        else:
            x = rng.normal(scale=100, size=size)
        x[rng.random(size) < 0.02] = rng.choice([0.0, -0.0, inf, -inf])
        x[rng.random(size) < rng.choice([0.0, 0.1])] = nan
        x = x.astype(dtype)
        raw = rng.integers(1, 256, size=size).astype(np.uint8)
        raw[rng.random(size) < rng.choice([0.0, 0.3, 0.9])] = 0
        c = raw.view(bool)  # any non-zero byte is true
        ctx = dict(
            start=int(rng.integers(-30, 31)) if rng.random() < 0.7 else 0,
            end=int(rng.integers(-10, 60)) if rng.random() < 0.3 else 0,
            groups=int(rng.choice([0, 1, 2, 3, 7, 40, 2000])),
        )
        ma_lib.set_ctx(**ctx)
        r = np.full(size, SENTINEL, dtype=dtype)
        getattr(ma_lib, func)(r, x, c)
        try:
            assert_same_bits(r, ref_scan(x, c, multiply, **ctx))
        except AssertionError as exc:
            raise AssertionError(f"{func} size={size} {ctx}: {exc}") from None


def test_float32_sums_in_32_bit_arithmetic():
    x = np.full(1000, 0.1, dtype=np.float32)
    c = np.ones(1000, dtype=bool)
    r = run(ma_lib.scan_add, x, c, np.float32)
    assert_same_bits(r, np.cumsum(x, dtype=np.float32))
    assert r[-1] != np.float32(np.cumsum(x.astype(np.float64))[-1])


def _arrays(r=np.float64, x=np.float64, c=bool):
    return np.full(5, SENTINEL, dtype=r), np.ones(5, dtype=x), np.ones(5, dtype=c)


@pytest.mark.parametrize(
    "make",
    [
        lambda: _arrays(c=np.float64),
        lambda: _arrays(c=np.int64),
        lambda: _arrays(c=np.uint8),
        lambda: _arrays(x=bool),
        lambda: _arrays(r=np.float32),
        lambda: _arrays(r=np.float32, x=np.float32, c=np.float32),
        lambda: (np.zeros(5, dtype=bool), np.ones(5), np.ones(5, dtype=bool)),
        lambda: ([np.full(5, SENTINEL)], [np.ones(5)], [np.ones(5, dtype=bool)]),
    ],
    ids=["float-condition", "int-condition", "uint8-condition", "bool-input", "mixed-widths",
         "float32-condition", "bool-r", "lists"],
)
@pytest.mark.parametrize("func", ["scan_add", "scan_mul"])
def test_wrong_kinds_of_array(func, make):
    r, x, c = make()
    with pytest.raises(ValueError) as info:
        getattr(ma_lib, func)(r, x, c)
    assert info.value.args == ("invalid input (expected float, float, bool)",)
    if isinstance(r, np.ndarray):
        assert (r == SENTINEL).all() if r.dtype != bool else not r.any()


@pytest.mark.parametrize(
    "lengths, message",
    [
        ((10, 12, 10), "result length (10) should be the same as as input length (12)"),
        # a mismatch of the condition alone shows two equal numbers
        ((10, 10, 12), "result length (10) should be the same as as input length (10)"),
        ((10, 10, 0), "result length (10) should be the same as as input length (10)"),
    ],
)
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("func", ["scan_add", "scan_mul"])
def test_length_mismatch_leaves_r_untouched(func, dtype, lengths, message):
    r = np.full(lengths[0], SENTINEL, dtype=dtype)
    with pytest.raises(ValueError) as info:
        getattr(ma_lib, func)(r, np.ones(lengths[1], dtype=dtype), np.ones(lengths[2], dtype=bool))
    assert info.value.args == (message,)
    assert (r == SENTINEL).all()


@pytest.mark.parametrize(
    "func, doc",
    [
        ("scan_add", "Conditional cumulative add: r[t] = r[t-1] + (cond[t] ? input[t] : 0)"),
        ("scan_mul", "Conditional cumulative multiply: r[t] = r[t-1] * (cond[t] ? input[t] : 1)"),
    ],
)
def test_signature_and_doc(func, doc):
    fn = getattr(ma_lib, func)
    assert (fn.__text_signature__, fn.__doc__) == ("(r, input, condition)", doc)
