"""Bad input for the order statistics, entropy, extremes and drawdown: every function refuses it
before writing anything, with the binding's messages."""

import numpy as np
import pytest

import morvane_algo as algo

SENTINEL = -7.0
# name -> the scalars after (r, input)
FUNCTIONS = {
    "quantile": (3, 0.5),
    "rank": (3,),
    "min_max_diff": (3,),
    "entropy": (3, 4),
    "weighted_delay": (3,),
    "hhv": (3,),
    "llv": (3,),
    "hhvbars": (3,),
    "llvbars": (3,),
    "max_drawdown": (3,),
}


def fresh(n=10, dtype=np.float64):
    return np.full(n, SENTINEL, dtype=dtype)


def data(n=10, dtype=np.float64):
    return np.arange(1.0, n + 1.0, dtype=dtype)


def _readonly(a):
    a.flags.writeable = False
    return a


def _overlapping():
    a = np.full(20, SENTINEL)
    return a[:10], a[5:15]


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: (fresh(dtype=np.float32), data()), "invalid input"),
        (lambda: (fresh(), data(dtype=np.float32)), "invalid input"),
        (lambda: (fresh(), data() > 3), "invalid input"),
        (lambda: (fresh(), data().reshape(2, 5)), "invalid input"),
        (lambda: (_readonly(fresh()), data()), "invalid input"),
        (_overlapping, "invalid input"),
        (lambda: (fresh(), [data()]), "invalid input"),
        (lambda: (fresh(20)[::2], data()), "failed to get mutable slice"),
        (lambda: (fresh(), data(20)[::2]), "failed to get slice"),
        (lambda: (fresh(9), data()), "result length (9) should be the same as as input length (10)"),
        (lambda: (fresh(9, np.float32), data(dtype=np.float32)),
         "result length (9) should be the same as as input length (10)"),
    ],
    ids=["r32-x64", "r64-x32", "bool-input", "2d-input", "read-only-r", "overlap", "mixed-list",
         "strided-r", "strided-input", "length", "length-f32"],
)
@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_refused_before_anything_is_written(name, make, message):
    r, x = make()
    base = r.base if r.base is not None else r
    with pytest.raises(ValueError) as info:
        getattr(algo, name)(r, x, *FUNCTIONS[name])
    assert info.value.args == (message,)
    assert (base == SENTINEL).all()


@pytest.mark.parametrize(
    "value, exc", [(-1, OverflowError), (2**64, OverflowError), (2.0, TypeError), ("3", TypeError)]
)
@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_integer_parameters_are_converted_before_arrays_are_read(name, value, exc):
    scalars = FUNCTIONS[name]
    for k, given in enumerate(scalars):
        if not isinstance(given, int):
            continue
        args = list(scalars)
        args[k] = value
        r = fresh()
        with pytest.raises(exc):
            getattr(algo, name)(r, data(), *args)
        with pytest.raises(exc):
            getattr(algo, name)(None, "no array", *args)
        assert (r == SENTINEL).all()


@pytest.mark.parametrize("q, exc", [("0.5", TypeError), (None, TypeError)])
def test_quantile_q_must_be_a_float(q, exc):
    r = fresh()
    with pytest.raises(exc):
        algo.quantile(r, data(), 3, q)
    assert (r == SENTINEL).all()
    # an integer q is a number like any other: q = 1 is the maximum
    algo.quantile(r, data(), 3, 1)
    np.testing.assert_array_equal(r, data())
