"""Crossing signals: cross, rcross, longcross, rlongcross (boolean results, float64 inputs)."""

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import SKIP_NAN, STRICT
from reference import ref_cross, ref_longcross

nan, inf = np.nan, np.inf
BOTH = SKIP_NAN | STRICT
HUGE = 2**64 - 1
T, F = True, False


def run(func, a, b, *params):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    r = np.ones(len(a), dtype=bool)  # every position is written, false by default
    assert func(r, a, b, *params) is None
    return r


def expected_of(func, a, b, params, ctx):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    up = not func.startswith("r")
    if func.endswith("longcross"):
        return ref_longcross(a, b, params[0], up=up, **ctx)
    return ref_cross(a, b, up=up, **ctx)


@pytest.mark.parametrize(
    "func, a, b, params, ctx, expected",
    [
        ("cross", [1, 2, 3], [2, 2, 2], (), {}, [F, T, F]),
        ("rcross", [1, 2, 3], [2, 2, 2], (), {}, [F, F, F]),
        ("rcross", [3, 2, 1], [2, 2, 2], (), {}, [F, T, F]),
        ("cross", [1, nan, 3], [2, 2, 2], (), {}, [F, F, F]),
        ("cross", [1, nan, 3], [2, 2, 2], (), {"flags": SKIP_NAN}, [F, F, T]),
        ("cross", [1, 3, 3], [2, nan, 2], (), {"flags": BOTH}, [F, F, T]),
        # position start - 1 is read all the same; without the flag only
        ("cross", [1, 3, 1, 3], [2, 2, 2, 2], (), {"start": 3}, [F, F, F, T]),
        ("cross", [1, 3, 1, 3], [2, 2, 2, 2], (), {"start": 3, "flags": SKIP_NAN}, [F, F, F, F]),
        ("cross", [1, 3, 1, 3], [2, 2, 2, 2], (), {"start": 1, "end": 3}, [F, T, F, F]),
        # position 0 of a block is never true
        ("cross", [1, 3, 1, 3], [2, 2, 2, 2], (), {"groups": 2}, [F, T, F, T]),
        ("cross", [1, 3, 3, 3], [2, 2, 2, 2], (), {"groups": 2}, [F, T, F, F]),
        ("cross", [-inf, inf, -0.0], [0, 0, 0.0], (), {}, [F, T, F]),
        ("rcross", [1, 3, 0.0], [2, 2, -0.0], (), {}, [F, F, T]),
        ("longcross", [1, 1, 3], [2, 2, 2], (2,), {}, [F, F, T]),
        ("longcross", [1, 1, 3], [2, 2, 2], (3,), {}, [F, F, F]),
        ("longcross", [1, nan, 1, 3], [2, 2, 2, 2], (2,), {}, [F, F, F, F]),
        ("longcross", [1, nan, 1, 3], [2, 2, 2, 2], (2,), {"flags": SKIP_NAN}, [F, F, F, T]),
        ("longcross", [1, 2, nan, 3], [2, nan, 2, 2], (0,), {}, [F, F, F, T]),
        ("longcross", [1, 2, nan, 3], [2, nan, 2, 2], (0,), {"flags": SKIP_NAN, "start": 1}, [F, F, F, T]),
        # a crossing ends the run: the next one needs a new run
        ("longcross", [1, 3, 3, 1, 3], [2, 2, 2, 2, 2], (1,), {}, [F, T, F, F, T]),
        # the positions before start count towards the run, n of them at most
        ("longcross", [1, 1, 3], [2, 2, 2], (2,), {"start": 2}, [F, F, T]),
        ("longcross", [1, 1, 3], [2, 2, 2], (2,), {"start": 2, "flags": SKIP_NAN}, [F, F, F]),
        ("longcross", [1, 1, 1, 3], [2, 2, 2, 2], (3,), {"start": 2}, [F, F, F, T]),
        ("longcross", [3, 1, 1, 3], [2, 2, 2, 2], (3,), {"start": 3}, [F, F, F, F]),
        ("longcross", [1, 1, 3, 1, 1, 3], [2] * 6, (2,), {"groups": 2}, [F, F, T, F, F, T]),
        ("longcross", [1, 1, 1, 3], [2, 2, 2, 2], (HUGE,), {"start": 3}, [F, F, F, F]),
        ("rlongcross", [3, 1], [2, 2], (1,), {}, [F, T]),
        ("rlongcross", [3, 3, 2], [2, 2, 2], (2,), {"flags": STRICT}, [F, F, T]),
        ("rlongcross", [3, 2, 1, nan], [2, 2, 2, 2], (0,), {}, [F, T, T, F]),
    ],
)
def test_worked_examples(func, a, b, params, ctx, expected):
    ma_lib.set_ctx(**ctx)
    r = run(getattr(ma_lib, func), a, b, *params)
    np.testing.assert_array_equal(r, expected)
    np.testing.assert_array_equal(expected_of(func, a, b, params, ctx), expected)


@pytest.mark.parametrize("func", ["cross", "rcross", "longcross", "rlongcross"])
def test_random_contexts_match_reference(func):
    rng = np.random.default_rng(len(func) * 7)
    for _ in range(150):
        size = int(rng.integers(0, 500))
        # few distinct values, so that ties and long runs on either side are common
        a = rng.integers(0, 3, size=size).astype(np.float64)
        b = rng.integers(0, 3, size=size).astype(np.float64)
        for x in (a, b):
            x[rng.random(size) < rng.choice([0.0, 0.05, 0.3])] = nan
        params = (int([0, 1, 2, 3, 6, 40, HUGE][rng.integers(7)]),) if func.endswith("longcross") else ()
        ctx = dict(
            start=int(rng.integers(-30, 31)) if rng.random() < 0.7 else 0,
            end=int(rng.integers(-10, 60)) if rng.random() < 0.3 else 0,
            groups=int(rng.choice([0, 1, 2, 3, 7, 40, 2000])),
            flags=int(rng.integers(0, 4)),
        )
        ma_lib.set_ctx(**ctx)
        got = run(getattr(ma_lib, func), a, b, *params)
        expected = expected_of(func, a, b, params, ctx)
        bad = np.flatnonzero(got != expected)
        assert bad.size == 0, f"{func}{params} size={size} {ctx}: differs at {bad[:10]}"


def _arrays(r_dtype=bool, a_dtype=np.float64, b_dtype=np.float64, n=5):
    return np.zeros(n, dtype=r_dtype), np.ones(n, dtype=a_dtype), np.ones(n, dtype=b_dtype)


@pytest.mark.parametrize(
    "make",
    [
        lambda: _arrays(a_dtype=np.float32, b_dtype=np.float32),
        lambda: (np.zeros(5, dtype=bool), np.ones(5, dtype=np.float32), np.ones(5, dtype=np.float32)),
        lambda: _arrays(r_dtype=np.float64),
        lambda: _arrays(r_dtype=np.uint8),
        lambda: _arrays(a_dtype=bool),
        lambda: _arrays(b_dtype=np.int64),
        lambda: ([np.zeros(5, dtype=bool)], [np.ones(5)], [np.ones(5)]),
        lambda: ([], [], []),
    ],
    ids=["float32", "float32-inputs", "float-r", "uint8-r", "bool-a", "int-b", "lists", "empty-lists"],
)
@pytest.mark.parametrize("func", ["cross", "rcross", "longcross", "rlongcross"])
def test_wrong_kinds_of_array(func, make):
    r, a, b = make()
    params = (2,) if func.endswith("longcross") else ()
    with pytest.raises(ValueError) as info:
        getattr(ma_lib, func)(r, a, b, *params)
    assert info.value.args == ("invalid input (expected bool, float, float)",)
    if isinstance(r, np.ndarray):
        assert not r.any()


@pytest.mark.parametrize(
    "lengths, message",
    [
        ((10, 12, 10), "result length (10) should be the same as as input length (12)"),
        ((12, 10, 10), "result length (12) should be the same as as input length (10)"),
        # a mismatch of b alone shows two equal numbers
        ((10, 10, 12), "result length (10) should be the same as as input length (10)"),
    ],
)
@pytest.mark.parametrize("func", ["cross", "rcross", "longcross", "rlongcross"])
def test_length_mismatch_leaves_r_untouched(func, lengths, message):
    r = np.ones(lengths[0], dtype=bool)
    params = (HUGE,) if func.endswith("longcross") else ()
    with pytest.raises(ValueError) as info:
        getattr(ma_lib, func)(r, np.zeros(lengths[1]), np.ones(lengths[2]), *params)
    assert info.value.args == (message,)
    assert r.all()


@pytest.mark.parametrize(
    "func, params, doc",
    [
        ("cross", "(r, a, b)", "For 2 arrays A and B, return true if A[i-1] < B[i-1] and A[i] >= B[i]"),
        ("rcross", "(r, a, b)", "For 2 arrays A and B, return true if A[i-1] > B[i-1] and A[i] <= B[i]"),
        ("longcross", "(r, a, b, n)", "For 2 arrays A and B, return true if previous N periods A < B, Current A >= B"),
        ("rlongcross", "(r, a, b, n)", "For 2 arrays A and B, return true if previous N periods A > B, Current A <= B"),
    ],
)
def test_signature_and_doc(func, params, doc):
    fn = getattr(ma_lib, func)
    assert (fn.__text_signature__, fn.__doc__) == (params, doc)
