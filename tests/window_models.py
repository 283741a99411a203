"""Direct two-pass models of the rolling functions: each window's result from the values it holds.

A model takes a window's float series (oldest first; a condition as the last series) and gives
the result a direct computation gives, to compare with the running sums to rounding.
"""

import numpy as np


def _spread(a):
    return a - a.mean()


def _slope_on(x, y):
    return (_spread(x) * _spread(y)).sum() / (_spread(x) ** 2).sum()


def _time(y):
    return np.arange(len(y), dtype=np.float64)


def _skewness(x):
    m, d = len(x), _spread(x)
    return m / ((m - 1) * (m - 2)) * (d**3).sum() / x.std(ddof=1) ** 3


def _kurtosis(x):
    m, d, v = len(x), _spread(x), x.var(ddof=1)
    a = (m + 1) * m / ((m - 1) * (m - 2) * (m - 3))
    b = 3 * (m - 1) ** 2 / ((m - 2) * (m - 3))
    return a * (d**4).sum() / v**2 - b


# name: (extra scalar arguments, the window's result from its float series, oldest first, and the
# current point). A condition is passed as the last series.
MODELS = {
    "ma": ((), lambda x: x.mean()),
    "sum": ((), lambda x: x.sum()),
    "sumif": ((), lambda x, c: x[c].sum()),
    "product": ((), lambda x: np.prod(x)),
    "lwma": ((), lambda x: (x * np.arange(1, len(x) + 1)).sum() / (len(x) * (len(x) + 1) / 2)),
    "var": ((), lambda x: x.var(ddof=1)),
    "stddev": ((), lambda x: x.std(ddof=1)),
    "cov": ((), lambda x, y: (_spread(x) * _spread(y)).sum() / (len(x) - 1)),
    "corr2": ((), lambda x, y: np.corrcoef(x, y)[0, 1]),
    "regbeta": ((), lambda y, x: _slope_on(x, y)),
    "regresi": ((), lambda y, x: (y[-1] - y.mean()) - (x[-1] - x.mean()) * _slope_on(x, y)),
    "slope": ((), lambda y: _slope_on(_time(y), y)),
    "intercept": ((), lambda y: y.mean() - _slope_on(_time(y), y) * _time(y).mean()),
    "corr": ((), lambda y: np.corrcoef(_time(y), y)[0, 1]),
    "zscore": ((), lambda x: (x[-1] - x.mean()) / x.std(ddof=1)),
    "skewness": ((), _skewness),
    "kurtosis": ((), _kurtosis),
    "sharpe": ((), lambda y: y.mean() / y.std()),
    "beta": ((), lambda y, b: _slope_on(b, y)),
    "alpha": ((), lambda y, b: y.mean() - b.mean() * _slope_on(b, y)),
    "moment": ((3,), lambda x: (_spread(x) ** 3).mean()),
}
