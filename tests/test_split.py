"""Backward and forward split and dividend adjustment."""

import numpy as np
import pytest

import morvane_algo as ma_lib
from reference import assert_same_bits, ref_split

nan = np.nan
DTYPES = [np.float64, np.float32]


def actions(n, **at):
    """dividend, transfer_shares, right_shares, right_price: zero but where given {name: {bar: value}}."""
    out = []
    for name in ("dividend", "transfer", "right_shares", "right_price"):
        a = np.zeros(n)
        for bar, v in at.get(name, {}).items():
            a[bar] = v
        out.append(a)
    return out


def run(func, price, acts, dtype=np.float64, r=None, **ctx):
    ma_lib.set_ctx(**ctx)
    arrays = [np.asarray(a, dtype=dtype) for a in (price, *acts)]
    r = np.full(len(arrays[0]), -7.0, dtype=dtype)
    assert getattr(ma_lib, func)(r, *arrays) is None
    return r


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize(
    "price, at, ctx, fw, bw",
    [
        ([10, 10, 5, 5], {"transfer": {2: 1}}, {}, [5, 5, 5, 5], [10, 10, 10, 10]),
        ([10, 10, 9, 9], {"dividend": {2: 1}}, {}, [9, 9, 9, 9], [10, 10, 10, 10]),
        ([10, 9.54], {"right_shares": {1: 0.3}, "right_price": {1: 8}}, {}, [12.4 / 1.3, 9.54], [10, 1.3 * 9.54 - 2.4]),
        ([8, 8, 4, 4, 2], {"transfer": {2: 1, 4: 1}}, {}, [2] * 5, [8] * 5),
        # an event on the first bar of the range, or a rights price alone, is no event
        ([10, 10, 5], {"transfer": {0: 1}, "right_price": {2: 5}}, {}, [10, 10, 5], [10, 10, 5]),
        ([10, 10, 5, 5], {"transfer": {2: 1}}, {"start": 2}, [nan, nan, 5, 5], [nan, nan, 5, 5]),
        # NaN prices stay NaN; NaN actions count as 0
        ([10, nan, 5, 5], {"transfer": {2: 1, 3: nan}}, {}, [5, nan, 5, 5], [10, nan, 10, 10]),
        ([10, 10, 5, 5, 1], {"transfer": {2: 1, 4: 4}}, {"end": 3}, [5, 5, 5, nan, nan], [10, 10, 10, nan, nan]),
        # zero and negative prices and share factors are computed, never refused
        ([0, -4, 2], {"transfer": {2: 1}}, {}, [0, -2, 2], [0, -4, 4]),
        ([6, 6, 3], {"transfer": {2: -1}}, {}, [np.inf, np.inf, 3], [6, 6, 0]),
        ([6, 6, 3], {"transfer": {2: -2}, "right_shares": {2: 0.5}}, {}, [-12, -12, 3], [6, 6, -1.5]),
        ([4, 4, 4, 4], {"transfer": {1: 1, 3: 1}}, {"groups": 2}, [2, 4, 2, 4], [4, 8, 4, 8]),
    ],
)
def test_worked_examples(price, at, ctx, fw, bw, dtype):
    acts = actions(len(price), **at)
    for func, expected in (("fw_split", fw), ("bw_split", bw)):
        r = run(func, price, acts, dtype, **ctx)
        np.testing.assert_allclose(r, np.asarray(expected, dtype=dtype), rtol=1e-6 if dtype == np.float32 else 1e-15)


@pytest.mark.parametrize("dtype", DTYPES)
def test_panel_matches_reference_to_the_bit(dtype):
    rng = np.random.default_rng(11)
    n = 6 * 40
    price = rng.uniform(5, 50, n)
    price[rng.random(n) < 0.05] = nan
    acts = [np.where(rng.random(n) < p, rng.uniform(0, hi, n), 0) for p, hi in ((0.05, 2), (0.03, 1), (0.03, 0.5), (0.05, 10))]
    acts[0][rng.random(n) < 0.02] = nan
    arrays = [a.astype(dtype) for a in (price, *acts)]
    ctx = {"groups": 6, "start": 3, "end": -2}
    for func, backward in (("fw_split", False), ("bw_split", True)):
        assert_same_bits(run(func, arrays[0], arrays[1:], dtype, **ctx), ref_split(backward, *arrays, **ctx))


@pytest.mark.parametrize("func", ["fw_split", "bw_split"])
@pytest.mark.parametrize(
    "lens, groups, message",
    [
        ((8,) * 6, 3, (8, 6)),
        ((5, 5, 5, 5, 5, 4), 0, (5, 5)),
        ((5, 4, 5, 5, 5, 5), 0, (5, 4)),
    ],
)
def test_length_errors_leave_r_untouched(func, lens, groups, message):
    ma_lib.set_ctx(groups=groups)
    r = np.full(lens[0], -7.0)
    with pytest.raises(ValueError) as info:
        getattr(ma_lib, func)(r, *[np.ones(n) for n in lens[1:]])
    assert info.value.args == ("result length (%d) should be the same as as input length (%d)" % message,)
    assert (r == -7).all()


@pytest.mark.parametrize("func", ["fw_split", "bw_split"])
@pytest.mark.parametrize("groups", [0, 3])
def test_empty_arrays_succeed(func, groups):
    ma_lib.set_ctx(groups=groups)
    assert getattr(ma_lib, func)(*[np.empty(0)] * 6) is None
