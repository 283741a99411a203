"""Bad input for the functions of several inputs: two inputs with list mode, and many inputs
(three or five) without it. The arguments of each call are built from `_functions`."""

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import _algo

SENTINEL = -7.0
TWO_INPUTS = ["alpha", "beta", "group_rank", "group_zscore", "neutralize"]
MANY_INPUTS = ["fret", "bw_split", "fw_split"]
SCALARS = {"periods": 2, "delay": 0, "bins": 2}


def inputs_of(name):
    return len(_algo._functions[name]["arrays"]) - 1


def scalars_of(name):
    return [SCALARS[p] for p in _algo._functions[name]["params"][inputs_of(name) + 1:]]


def call(name, r, inputs):
    return getattr(ma_lib, name)(r, *inputs, *scalars_of(name))


def arrays(name, n=8, dtype=np.float64):
    rng = np.random.default_rng(0)
    return np.full(n, SENTINEL, dtype=dtype), [rng.uniform(1, 2, n).astype(dtype) for _ in range(inputs_of(name))]


def test_shapes_in_the_table():
    table = _algo._functions
    assert {table[n]["shape"] for n in TWO_INPUTS} == {"two_inputs"}
    assert {table[n]["shape"] for n in MANY_INPUTS} == {"many_inputs"}
    assert [inputs_of(n) for n in MANY_INPUTS] == [3, 5, 5]


def _mixed(name):
    r, xs = arrays(name)
    xs[-1] = xs[-1].astype(np.float32)
    return r, xs


def _r32(name):
    r, xs = arrays(name)
    return r.astype(np.float32), xs


def _int_input(name):
    r, xs = arrays(name)
    xs[0] = np.arange(8)
    return r, xs


def _r_is_an_input(name):
    r, xs = arrays(name)
    xs[-1] = r
    return r, xs


def _lists(name):
    r, xs = arrays(name)
    return [r], [[x] for x in xs]


@pytest.mark.parametrize("make", [_mixed, _r32, _int_input, _r_is_an_input, _lists])
@pytest.mark.parametrize("name", MANY_INPUTS)
def test_many_inputs_invalid_input(name, make):
    r, xs = make(name)
    with pytest.raises(ValueError) as info:
        call(name, r, xs)
    assert info.value.args == ("invalid input",)
    assert (np.asarray(r[0] if isinstance(r, list) else r) == SENTINEL).all()


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", MANY_INPUTS + TWO_INPUTS)
@pytest.mark.parametrize("strided", ["r", "first", "last"])
def test_one_non_contiguous_array_among_several(name, strided, dtype):
    r, xs = arrays(name, 16, dtype)
    if strided == "r":
        r = r[::2]
        xs = [x[:8] for x in xs]
        message = "failed to get mutable slice"
    else:
        r = r[:8]
        xs = [x[:8] for x in xs]
        k = 0 if strided == "first" else -1
        xs[k] = arrays(name, 16, dtype)[1][k][::2]
        message = "failed to get slice"
    with pytest.raises(ValueError) as info:
        call(name, r, xs)
    assert info.value.args == (message,)
    assert (r == SENTINEL).all()


@pytest.mark.parametrize("name", MANY_INPUTS + TWO_INPUTS)
def test_both_widths_compute_the_same_function(name):
    ma_lib.set_ctx(groups=2)
    r64, xs = arrays(name)
    call(name, r64, xs)
    r32, xs32 = arrays(name, dtype=np.float32)
    call(name, r32, [x.astype(np.float32) for x in xs])
    assert not (r64 == SENTINEL).any()
    np.testing.assert_allclose(r32, r64, rtol=1e-4, atol=1e-5)


@pytest.mark.parametrize("name", TWO_INPUTS)
def test_two_input_lists(name):
    ma_lib.set_ctx(groups=2)
    sets = [arrays(name, n, np.float32) for n in (8, 6)]
    expected = []
    for r, xs in sets:
        out = r.copy()
        call(name, out, xs)
        expected.append(out)
    rs = [r for r, _ in sets]
    call(name, rs, [[xs[j] for _, xs in sets] for j in range(2)])
    for r, e in zip(rs, expected):
        np.testing.assert_array_equal(r, e)


@pytest.mark.parametrize(
    "damage, message",
    [
        (lambda rs, a, b: (rs, a, b[:1]), "length mismatch"),
        (lambda rs, a, b: (rs, a[:1], b), "length mismatch"),
        (lambda rs, a, b: (rs, a, [b[0], b[1].astype(np.float32)]), "invalid input list"),
        (lambda rs, a, b: (rs, a, [b[0], np.arange(8)]), "invalid input list"),
        (lambda rs, a, b: (rs, a, b[0]), "invalid input"),
    ],
)
@pytest.mark.parametrize("name", TWO_INPUTS)
def test_two_input_list_errors(name, damage, message):
    sets = [arrays(name) for _ in range(2)]
    rs = [r for r, _ in sets]
    a, b = [xs[0] for _, xs in sets], [xs[1] for _, xs in sets]
    r_arg, a_arg, b_arg = damage(rs, a, b)
    with pytest.raises(ValueError) as info:
        call(name, r_arg, [a_arg, b_arg])
    assert info.value.args == (message,)
    assert all((r == SENTINEL).all() for r in rs)


@pytest.mark.parametrize("name", TWO_INPUTS)
def test_a_failing_set_leaves_its_r_and_the_others_are_written(name):
    ma_lib.set_ctx(groups=2)
    (r1, xs1), (r2, xs2) = arrays(name), arrays(name)
    xs2 = [xs2[0], xs2[1][:6]]
    with pytest.raises(ValueError, match=r"result length \(8\) should be the same as as input length"):
        call(name, [r1, r2], [[xs1[0], xs2[0]], [xs1[1], xs2[1]]])
    assert not (r1 == SENTINEL).all()
    assert (r2 == SENTINEL).all()
