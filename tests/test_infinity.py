"""An infinity that has left a window leaves no trace in the windows after it.

Every kernel that keeps running sums (or a running product) takes a leaving value out by
subtraction (or division), and an infinity taken out of a sum that holds it leaves NaN. Once the
infinity has left, each later window must equal a direct two-pass computation over the values it
holds; windows before the infinity, and blocks that never held one, keep their bits.
"""

import numpy as np
import pytest

import morvane_algo as algo
from window_models import MODELS

N = 6  # the window
BLOCKS, LENGTH = 20, 64
POISONED = (3, 18)  # one block that runs among others side by side, one near the panel's end
NAN_AT = 40  # an ordinary NaN as well, so that the NaN-skipping window gathers


INFINITIES = {
    "+inf": [(10, np.inf)],
    "-inf": [(10, -np.inf)],
    "both, close": [(10, np.inf), (12, -np.inf)],
}
FLAGS = {"fixed": 0, "skip-nan": algo.SKIP_NAN, "fixed, strict": algo.STRICT, "skip-nan, strict": algo.SKIP_NAN | algo.STRICT}


def _panel(name, dtype, infinities, series_hit):
    """The inputs as (blocks, length) arrays, and the condition if the function takes one."""
    rng = np.random.default_rng(7)
    spec = algo._algo._functions[name]
    floats = [p for p, kind in zip(spec["params"], spec["arrays"]) if kind == "float_in"]
    base = 1.0 if name == "product" else 0.0
    scale = 0.05 if name == "product" else 1.0
    series = [base + scale * rng.standard_normal((BLOCKS, LENGTH)) for _ in floats]
    for s in series:
        s[:, NAN_AT] = np.nan
    for block in POISONED:
        for at, value in infinities:
            series[min(series_hit, len(series) - 1)][block, at] = value
    series = [s.astype(dtype) for s in series]
    condition = rng.random((BLOCKS, LENGTH)) < 0.7 if "bool_in" in spec["arrays"] else None
    return series, condition


def _call(name, series, condition, flags, groups):
    extra = MODELS[name][0]
    r = np.empty(series[0].size, dtype=series[0].dtype)
    args = [s.ravel() for s in series] + ([condition.ravel()] if condition is not None else [])
    algo.set_ctx(groups=groups, flags=flags)
    try:
        getattr(algo, name)(r, *args, N, *extra)
    finally:
        algo.set_ctx(start=0, end=0, groups=0, flags=0)
    return r.reshape(series[0].shape)


def _windows(valid, flags):
    """For each position, the positions of its window, or None where no value is due."""
    skip, strict = flags & algo.SKIP_NAN, flags & algo.STRICT
    for i in range(LENGTH):
        if not valid[i]:
            yield i, None
        elif skip:
            held = np.flatnonzero(valid[: i + 1])[-N:]
            full_run = i + 1 >= N and valid[i + 1 - N : i + 1].all()
            yield i, held if len(held) == N and (full_run or not strict) else None
        else:
            window = np.arange(max(0, i + 1 - N), i + 1)
            yield i, window if len(window) == N and valid[window].all() else None


@pytest.mark.parametrize("flags", FLAGS.values(), ids=FLAGS.keys())
@pytest.mark.parametrize("infinities", INFINITIES.values(), ids=INFINITIES.keys())
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", MODELS)
def test_windows_after_an_infinity_equal_a_two_pass_computation(name, dtype, infinities, flags):
    series_hit = 0 if len(infinities) == 1 else 1  # the pair of infinities goes in the last series
    series, condition = _panel(name, dtype, infinities, series_hit)
    got = _call(name, series, condition, flags, BLOCKS)
    model = MODELS[name][1]
    tolerance = dict(rtol=1e-9, atol=1e-9) if dtype == np.float64 else dict(rtol=2e-3, atol=2e-3)
    last_infinity = max(at for at, _ in infinities)
    for block in POISONED:
        points = [s[block].astype(np.float64) for s in series]
        valid = np.logical_and.reduce([~np.isnan(p) for p in points])
        finite = np.logical_and.reduce([np.isfinite(p) | np.isnan(p) for p in points])
        compared, expected = [], []
        for i, window in _windows(valid, flags):
            if window is None or i <= last_infinity or not finite[window[0] : i + 1].all():
                continue
            columns = [p[window] for p in points] + ([condition[block, window]] if condition is not None else [])
            compared.append(i)
            expected.append(model(*columns))
        assert len(compared) > LENGTH // 2
        np.testing.assert_allclose(got[block, compared], expected, **tolerance, err_msg=f"block {block}, {compared}")

    # What came before the infinity, and every block that never held one, keeps its bits: the
    # same as each block computed alone, its prefix before the infinity alone too.
    first_infinity = min(at for at, _ in infinities)
    for block in range(BLOCKS):
        alone = _call(name, [s[block : block + 1] for s in series],
                      None if condition is None else condition[block : block + 1], flags, 1)[0]
        if block in POISONED:
            prefix = _call(name, [s[block : block + 1, :first_infinity] for s in series],
                           None if condition is None else condition[block : block + 1, :first_infinity], flags, 1)[0]
            np.testing.assert_array_equal(got[block, :first_infinity], prefix)
        np.testing.assert_array_equal(got[block], alone, err_msg=f"block {block}")


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_a_false_condition_keeps_an_infinity_out_of_the_sum(dtype):
    """sumif adds only values under a true condition: an infinity under a false one never enters,
    so its leaving changes nothing, to the bit."""
    x = np.random.default_rng(3).standard_normal(40).astype(dtype)
    condition = np.ones(40, dtype=bool)
    condition[10] = False
    masked = x.copy()
    masked[10] = 7.0  # any finite value under the false condition gives the same sums
    x[10] = np.inf
    for flags in FLAGS.values():
        results = []
        for data in (x, masked):
            r = np.empty_like(data)
            algo.set_ctx(flags=flags)
            algo.sumif(r, data, condition, N)
            results.append(r)
        np.testing.assert_array_equal(*results)
