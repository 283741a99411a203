"""What the panel, pandas and Dask tests share: a probe of the context in force, a check that
a user's context survived, and a stand-in for a flat function."""

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import _algo, panel
from table_args import assert_same


def probe():
    """ma over a fixed series under the context in force: differs for any other start, end,
    groups or flags."""
    x = np.array([1.0, np.nan, 2, 3, 4, 5, np.nan, 7, 8, 9, 10, 11])
    r = np.full(12, -7.0)
    _algo.ma(r, x, 3)
    return r


@pytest.fixture
def user_context():
    """A context a user has set, and a check that it is still the one in force."""
    ma_lib.set_ctx(start=1, end=-1, groups=3, flags=3)
    before = probe()

    def unchanged():
        assert tuple(ma_lib._context.current()) == (1, -1, 3, 3)
        assert_same(probe(), before)

    return unchanged


class Recorder:
    """A flat function standing in for the extension: records what it is given, fills r."""

    def __init__(self):
        self.args = None

    def __call__(self, r, *args):
        self.args = [a.copy() if isinstance(a, np.ndarray) else a for a in args]
        r[:] = 1


def fake(arrays, scalars=(), float32=True, params=None):
    params = params or ("r",) + tuple("x%d" % i for i in range(len(arrays) - 1)) + tuple(
        "p%d" % i for i in range(len(scalars)))
    row = {"params": params, "arrays": tuple(arrays), "scalars": tuple(scalars), "shape": "x",
           "axis": "time_series", "float32": float32}
    rec = Recorder()
    spec = panel.Spec("fake", row, flat=rec)
    return panel.generate(spec, panel.call, "tests", "fake"), rec
