"""Highest and lowest values of a trailing window and the bars since them."""

import numpy as np
import pytest

import morvane_algo as algo
from morvane_algo import POSITIONS, SKIP_NAN, STRICT
from reference import assert_same_bits
from reference_order import call, ref_extreme

nan, inf = np.nan, np.inf
BOTH = SKIP_NAN | STRICT
NAMES = ["hhv", "llv", "hhvbars", "llvbars"]
X = [1, 3, 2, 5, 4]


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "name, x, periods, ctx, expected",
    [
        ("hhv", X, 3, {}, [1, 3, 3, 5, 5]),
        ("llv", X, 3, {}, [1, 1, 1, 2, 2]),
        ("hhv", X, 3, {"flags": STRICT}, [nan, nan, 3, 5, 5]),
        ("llvbars", X, 3, {"flags": STRICT}, [nan, nan, 2, 1, 2]),
        ("hhvbars", X, 3, {}, [0, 0, 1, 0, 1]),
        # the latest of equal extremes counts
        ("hhvbars", [5, 5, 1], 3, {}, [0, 0, 1]),
        ("llvbars", [1, 1, 5], 3, {}, [0, 0, 1]),
        ("hhv", X, 1, {}, X),
        ("llvbars", [2, nan, 1], 1, {}, [0, nan, 0]),
        # periods 0: running extreme from start, cut off by a NaN unless NaN is skipped
        ("hhv", [1, 3, 2], 0, {}, [1, 3, 3]),
        ("hhvbars", [1, 3, 2], 0, {}, [0, 0, 1]),
        ("hhv", [1, nan, 2], 0, {}, [1, nan, nan]),
        ("hhv", [1, nan, 2], 0, {"flags": BOTH}, [1, 1, 2]),
        ("hhvbars", [1, nan, 2], 0, {"flags": SKIP_NAN}, [0, 1, 0]),
        ("llv", [nan, 3, 1, 2], 0, {"flags": SKIP_NAN, "start": 2}, [nan, nan, 1, 1]),
        ("llv", [5, 3, 4, 2], 0, {"start": 2}, [nan, nan, 4, 2]),
        # fixed window: a NaN spoils the windows that hold it, values before start count
        ("hhv", [1, nan, 2, 3, 1, 1], 2, {}, [1, nan, nan, 3, 3, 1]),
        ("hhv", [9, nan, 2, 3, 1], 2, {"start": 3}, [nan, nan, nan, 3, 3]),
        ("hhv", [9, 1, 2, 3, 1], 2, {"start": 3}, [nan, nan, nan, 3, 3]),
        ("llvbars", [0, 9, 8, 7, 1], 3, {"start": 3}, [nan, nan, nan, 0, 0]),
        # a NaN the walk never counted does not leave the count either
        ("hhv", [nan, 1, 2, 3], 1, {"start": 2}, [nan, nan, 2, 3]),
        ("llvbars", [nan, nan, nan, 4, 6, 5, 7], 2, {"start": 5}, [nan] * 5 + [0, 1]),
        # NaN-skipping window
        ("hhv", [4, nan, 1, 3], 2, {"flags": SKIP_NAN}, [4, nan, 4, 3]),
        ("hhvbars", [4, nan, 1, 3], 2, {"flags": SKIP_NAN}, [0, nan, 2, 0]),
        ("hhv", [4, nan, 1, 3], 2, {"flags": BOTH}, [nan, nan, nan, 3]),
        ("hhvbars", [4, nan, 1, 3], 2, {"flags": BOTH}, [nan, nan, nan, 0]),
        ("llv", [0, 4, 5, 6], 2, {"flags": SKIP_NAN, "start": 1}, [nan, 4, 4, 5]),
        # periods beyond the block
        ("hhv", X, 9, {}, [1, 3, 3, 5, 5]),
        ("hhv", [1, 3, nan, 5], 2**64 - 1, {}, [1, 3, nan, nan]),
        ("llvbars", [1, 3, nan, 0], 2**64 - 1, {"flags": SKIP_NAN}, [0, 1, nan, 0]),
        ("hhv", X, 2**64 - 1, {"flags": STRICT}, [nan] * 5),
        ("llv", X, 2**64 - 1, {"flags": BOTH}, [nan] * 5),
        # infinities compare as values
        ("hhvbars", [inf, 1, inf, -inf], 3, {}, [0, 1, 0, 1]),
        ("llv", [inf, -inf, 1, 2], 2, {}, [inf, -inf, -inf, 1]),
        ("hhv", X, 2, {"groups": 2, "end": -1}, [1, nan, 2, nan, nan]),
    ],
)
def test_worked_examples(name, x, periods, ctx, expected, dtype):
    algo.set_ctx(**ctx)
    r = call(getattr(algo, name), x, periods, dtype=dtype)
    np.testing.assert_array_equal(r, np.asarray(expected, dtype=dtype))


def _random_case(rng, dtype):
    size = int(rng.integers(0, 400))
    # few distinct values: many ties, and both zeros
    x = rng.choice([-2.0, -1.0, -0.0, 0.0, 1.0, 2.5, 3.0], size=size) if rng.random() < 0.5 else rng.normal(size=size)
    x[rng.random(size) < rng.choice([0.0, 0.05, 0.3])] = nan
    if size and rng.random() < 0.3:
        x[rng.integers(0, size, 3)] = rng.choice([inf, -inf], 3)
    ctx = dict(
        start=int(rng.integers(-40, 41)) if rng.random() < 0.6 else 0,
        end=int(rng.integers(-10, 60)) if rng.random() < 0.3 else 0,
        groups=int(rng.choice([0, 1, 3, 7, 40])),
        flags=int(rng.integers(0, 4)),
    )
    return x.astype(dtype), int(rng.choice([0, 1, 2, 3, 7, 20, 500])), ctx


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", NAMES)
def test_random_contexts_match_reference(name, dtype):
    rng = np.random.default_rng([len(name), np.dtype(dtype).itemsize])
    for _ in range(60):
        x, n, ctx = _random_case(rng, dtype)
        algo.set_ctx(**ctx)
        try:
            assert_same_bits(call(getattr(algo, name), x, n, dtype=dtype), ref_extreme(name, x, n, **ctx))
        except AssertionError as exc:
            raise AssertionError(f"{name} periods={n} size={len(x)} {ctx}: {exc}") from None


def _panel_of_unlike_securities(rng, securities, bars):
    """Securities with few distinct values (ties, both zeros, infinities), each with its own share
    of NaN: none, a little, half, all, and long NaN runs, so that blocks computed side by side hold
    different numbers of valid values."""
    x = rng.choice([-2.0, -0.0, 0.0, 1.0, 2.5, inf, -inf], size=(securities, bars))
    x[1::3] = rng.normal(size=x[1::3].shape)
    shares = np.array([0.0, 0.02, 0.5, 1.0, 0.1])[np.arange(securities) % 5]
    x[rng.random(x.shape) < shares[:, None]] = nan
    x[5, 20:70] = nan
    x[6, -40:] = nan
    return x.ravel()


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", NAMES)
def test_many_securities_match_reference(name, dtype):
    # Enough long blocks of one length for several to be computed side by side, and a remainder
    # computed one by one; windows span several runs of n.
    rng = np.random.default_rng([7, len(name), np.dtype(dtype).itemsize])
    securities, bars = 21, 120
    x = _panel_of_unlike_securities(rng, securities, bars).astype(dtype)
    for flags in (0, SKIP_NAN, STRICT, BOTH):
        for n in (1, 6, 37, 130):
            for start, end in ((0, 0), (23, -9)):
                ctx = dict(start=start, end=end, groups=securities, flags=flags)
                algo.set_ctx(**ctx)
                try:
                    assert_same_bits(call(getattr(algo, name), x, n, dtype=dtype), ref_extreme(name, x, n, **ctx))
                except AssertionError as exc:
                    raise AssertionError(f"{name} periods={n} {ctx}: {exc}") from None


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", NAMES)
def test_positions_window_of_many_securities_matches_each_alone(name, dtype):
    # Blocks side by side against each block computed alone (checked against its model elsewhere),
    # with least counts of 1, 3, n and more than n.
    rng = np.random.default_rng([11, len(name), np.dtype(dtype).itemsize])
    securities, bars = 21, 120
    x = _panel_of_unlike_securities(rng, securities, bars).astype(dtype)
    for n in (1, 6, 37):
        for flags in (POSITIONS, POSITIONS | (3 << 32), POSITIONS | STRICT, POSITIONS | ((n + 1) << 32)):
            for start, end in ((0, 0), (23, -9)):
                algo.set_ctx(start=start, end=end, groups=securities, flags=flags)
                together = call(getattr(algo, name), x, n, dtype=dtype)
                algo.set_ctx(start=start, end=end, groups=1, flags=flags)
                alone = np.concatenate([call(getattr(algo, name), row, n, dtype=dtype)
                                        for row in x.reshape(securities, bars)])
                try:
                    assert_same_bits(together, alone)
                except AssertionError as exc:
                    raise AssertionError(f"{name} periods={n} flags={flags:#x} start={start} end={end}: {exc}") from None


@pytest.mark.parametrize("name", NAMES)
def test_list_mode_and_length_mismatch(name):
    func = getattr(algo, name)
    xs = [np.array([3.0, 1, 2, 5]), np.array([1.0, 2])]
    rs = [np.empty(4), np.empty(2)]
    assert func(rs, xs, 2) is None
    for r, x in zip(rs, xs):
        np.testing.assert_array_equal(r, ref_extreme(name, x, 2))
    r = np.full(3, -7.0)
    with pytest.raises(ValueError, match=r"^result length \(3\) should be the same as as input length \(4\)$"):
        func(r, xs[0], 2)
    assert (r == -7).all()
