"""Arguments for every function of the registration table, made from its kinds alone.

The panel, pandas and Dask tests walk ``_algo._functions`` with these helpers, so a function
added to the table is covered by them without a line written for it.
"""

import numpy as np
import pytest

from morvane_algo import _algo

FUNCTIONS = _algo._functions

# Labels and values drawn from a few numbers, so that categories repeat, ranks tie and
# windows hold NaN; a zero and a negative number keep prices and ratios honest.
VALUES = np.array([-2.0, -0.5, 0.0, 0.75, 1.0, 1.5, 3.0, 8.0, np.nan])


def cases(widths=("float64", "float32")):
    """(name, dtype) for every function and element width a panel call reaches: float32 where
    the function computes in it and has a float input to carry it (conditions alone give float64)."""
    out = []
    for name, row in sorted(FUNCTIONS.items()):
        for w in widths:
            if w == "float64" or (row["float32"] and "float_in" in row["arrays"]):
                out.append(pytest.param(name, np.dtype(w), id="%s-%s" % (name, w)))
    return out


def make_inputs(name, shape, dtype, seed=0):
    """One input per array kind of `name` after r, in parameter order."""
    rng = np.random.default_rng(seed)
    out = []
    for kind in FUNCTIONS[name]["arrays"][1:]:
        if kind == "bool_in":
            out.append(rng.random(shape) < 0.4)
        else:
            out.append(rng.choice(VALUES, size=shape).astype(dtype))
    return out


def make_scalars(name):
    """Small valid parameters: 3 for integers, 0.5 for floats."""
    return tuple(3 if kind == "int" else 0.5 for kind in FUNCTIONS[name]["scalars"])


def flat_result(name, inputs, scalars, start=0, end=0, skip_nan=False, strict=False, dtype=None):
    """The flat function over the panel's rows laid end to end, r prefilled with NaN (False)."""
    row = FUNCTIONS[name]
    shape = inputs[0].shape
    groups = shape[0] if len(shape) == 2 else 1
    if row["arrays"][0] == "bool_out":
        r = np.zeros(shape, dtype=bool)
    else:
        r = np.full(shape, np.nan, dtype=dtype)
    _algo.set_ctx(start, end, groups, (1 if skip_nan else 0) | (2 if strict else 0))
    try:
        getattr(_algo, name)(r.reshape(-1), *[np.ascontiguousarray(a).reshape(-1) for a in inputs], *scalars)
    finally:
        _algo.set_ctx(0, 0, 0, 0)
    return r


def assert_same(got, want):
    """Same type, shape and bits (NaN payloads and the sign of zero included)."""
    assert isinstance(got, np.ndarray)
    assert got.dtype == want.dtype and got.shape == want.shape
    if want.dtype == bool:
        assert np.array_equal(got, want)
    else:
        uint = np.dtype("u%d" % want.dtype.itemsize)
        assert np.array_equal(got.view(uint), want.view(uint)), (got, want)
