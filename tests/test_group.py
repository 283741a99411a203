"""Rank and z-score within categories, and neutralization by category."""

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import SKIP_NAN, STRICT
from reference import assert_same_bits, ref_group_rank, ref_group_zscore, ref_neutralize

nan, inf = np.nan, np.inf
DTYPES = [np.float64, np.float32]
FUNCS = ["group_rank", "group_zscore", "neutralize"]
REFS = {"group_rank": ref_group_rank, "group_zscore": ref_group_zscore, "neutralize": ref_neutralize}


def run(func, category, x, dtype=np.float64, r=None, **ctx):
    ma_lib.set_ctx(**ctx)
    category, x = np.asarray(category, dtype=dtype), np.asarray(x, dtype=dtype)
    r = np.full(len(x), -7.0, dtype=dtype) if r is None else np.asarray(r, dtype=dtype)
    assert getattr(ma_lib, func)(r, category, x) is None
    return r


def panel(securities, steps, dtype, seed, labels=4):
    """Labels that change over time (NaN, both zeros, infinities among them) and tied values."""
    rng = np.random.default_rng(seed)
    cat = rng.integers(0, labels, (securities, steps)).astype(float)
    cat[cat == 0] = -0.0
    cat[rng.random(cat.shape) < 0.1] = 0.0
    cat[rng.random(cat.shape) < 0.03] = inf
    cat[rng.random(cat.shape) < 0.05] = nan
    x = np.round(rng.normal(0, 2, (securities, steps)), 1)
    x[rng.random(x.shape) < 0.05] = nan
    x[rng.random(x.shape) < 0.005] = inf
    return cat.ravel().astype(dtype), x.ravel().astype(dtype)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize(
    "func, category, x, expected",
    [
        ("group_rank", [1, 1, 2], [10, 20, 30], [0.5, 1, 0.5]),
        ("group_zscore", [1, 1, 2], [10, 20, 30], [-0.5**0.5, 0.5**0.5, nan]),
        ("group_rank", [1, 1, 1], [5, 5, 7], [0.5, 0.5, 1]),
        ("group_zscore", [1, 1, 1, 2], [1, 2, 3, 9], [-1, 0, 1, nan]),
        ("group_zscore", [4, 4], [3, 3], [0, 0]),
        ("group_rank", [nan, 1, 1], [1, 2, 3], [nan, 0.5, 1]),
        ("group_rank", [1, 1], [nan, 2], [nan, 0.5]),
        ("group_zscore", [1, 1], [nan, 2], [nan, nan]),
        ("group_rank", [-0.0, 0.0], [1, 2], [0.5, 1]),
        ("group_rank", [inf, inf, -inf], [2, 1, 3], [1, 0.5, 0.5]),
        ("group_rank", [3.0, 3.0000003, 3.0], [1, 2, 3], [0.5, 0.5, 1]),
        ("neutralize", [1, 1, 2, 2], [1, 3, 10, 14], [1 / 3, 2 / 3, 0, 1]),
        ("neutralize", [1, 1, 2, 2], [1, 3, 5, 7], [1 / 6, 5 / 6, 1 / 6, 5 / 6]),
        ("neutralize", [1, 2, 2], [5, 1, 3], [0.5, 0, 1]),
        ("neutralize", [1, nan, 1], [2, 8, 4], [0, nan, 1]),
        ("neutralize", [nan, 1, 2], [2, nan, 4], [nan, nan, 0.5]),
        ("neutralize", [-0.0, 0.0, 5], [1, 3, 7], [0, 1, 0.5]),
        # an infinity leaves NaN residuals in its category: they take the lowest places, in order
        ("neutralize", [1, 1, 2, 2], [inf, 1, 5, 6], [0, 1 / 3, 2 / 3, 1]),
    ],
)
def test_worked_examples(func, category, x, expected, dtype):
    r = run(func, category, x, dtype, groups=len(x))
    np.testing.assert_allclose(r, np.asarray(expected, dtype=dtype), rtol=1e-6 if dtype == np.float32 else 1e-15)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("securities, steps, labels", [(5, 7, 2), (60, 45, 4), (400, 19, 30), (3, 300, 2)])
@pytest.mark.parametrize("func", FUNCS)
def test_panels_match_reference_to_the_bit(func, securities, steps, labels, dtype):
    cat, x = panel(securities, steps, dtype, seed=securities + steps, labels=labels)
    assert_same_bits(run(func, cat, x, dtype, groups=securities), REFS[func](cat, x, securities))


def sector_panel(securities, steps, dtype, seed, labels, flat_label, movement="busy"):
    """Labels held by each security over long stretches (sectors), with the exceptions: a
    security that moves to another label now and then, one labelled NaN throughout, one
    alternating between −0 and +0, a NaN label here and there, two securities of equal values
    labelled `flat_label`; values with NaN, ties and an infinity. With a whole `flat_label` every
    label is a small whole number (category codes) or NaN. A quiet panel has few movers and no
    stray NaN label, and one security takes a label of its own at every step: more labels over
    time than there are securities. A still panel has neither movers nor stray NaN labels: every
    security holds its label (or its −0 and +0) throughout."""
    rng = np.random.default_rng(seed)
    cat = np.repeat(rng.integers(1, labels + 1, (securities, 1)), steps, axis=1).astype(float)
    movers = rng.random(securities) < {"busy": 0.2, "quiet": 0.03, "still": 0.0}[movement]
    cat[movers] = np.where(rng.random((movers.sum(), steps)) < 0.1, rng.integers(1, labels + 1, (movers.sum(), steps)),
                           cat[movers])
    cat[0] = nan
    cat[1] = np.where(np.arange(steps) % 3 == 0, -0.0, 0.0)
    cat[2:4] = flat_label
    if movement == "quiet":
        cat[4] = 1000.5 + np.arange(steps)
    elif movement == "busy":
        cat[rng.random(cat.shape) < 0.002] = nan
    x = np.round(rng.normal(0, 2, (securities, steps)), 2)
    x[rng.random(x.shape) < 0.02] = nan
    x[2:4] = 1.5  # a flat category
    x[5, steps // 2] = inf
    return cat.ravel().astype(dtype), x.ravel().astype(dtype)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("movement", ["busy", "quiet", "still"])
@pytest.mark.parametrize("flat_label", [0.5, 0.0])
@pytest.mark.parametrize("securities, steps, labels", [(40, 300, 3), (300, 150, 30), (1100, 70, 30)])
@pytest.mark.parametrize("func", FUNCS)
def test_sector_panels_match_reference_to_the_bit(func, securities, steps, labels, flat_label, movement, dtype):
    cat, x = sector_panel(securities, steps, dtype, seed=securities, labels=labels, flat_label=flat_label,
                          movement=movement)
    assert_same_bits(run(func, cat, x, dtype, groups=securities), REFS[func](cat, x, securities))


@pytest.mark.parametrize("func", FUNCS)
def test_one_security_per_cross_section(func):
    cat, x = [1, nan, 2, 2], [5, 6, nan, 8]
    expected = {"group_rank": [0.5, nan, nan, 0.5], "group_zscore": [nan] * 4, "neutralize": [0.5, nan, nan, 0.5]}
    for groups in (0, 1):
        np.testing.assert_array_equal(run(func, cat, x, groups=groups), expected[func])


def test_neutralize_of_one_security_writes_up_to_the_range_end_only():
    cat, x = np.array([1, nan, 1, 1, 1]), np.arange(1.0, 6.0)
    r = run("neutralize", cat, x, r=[9] * 5, groups=1, start=2, end=3)
    np.testing.assert_array_equal(r, [0.5, nan, 0.5, 9, 9])
    assert_same_bits(r, ref_neutralize(cat, x, 1, end=3, r=[9.0] * 5))
    # with several securities every position is written, whatever the range
    r = run("neutralize", cat[:4], x[:4], r=[9] * 4, groups=2, end=1)
    assert not (r == 9).any()


@pytest.mark.parametrize("func", FUNCS)
def test_context_range_and_flags_change_nothing_across_securities(func):
    cat, x = panel(5, 12, np.float64, seed=9)
    base = run(func, cat, x, groups=5)
    for ctx in ({"flags": SKIP_NAN | STRICT}, {"start": 3, "end": -4}):
        assert_same_bits(run(func, cat, x, groups=5, **ctx), base)


@pytest.mark.parametrize("func", FUNCS)
@pytest.mark.parametrize(
    "r_len, cat_len, x_len, groups, message",
    [
        (6, 5, 6, 2, (6, 6)),  # category alone differs: two equal numbers
        (6, 6, 8, 2, (6, 8)),
        (10, 10, 10, 4, (10, 8)),
        (2, 2, 2, 3, (2, 3)),
        (0, 0, 0, 0, (0, 1)),
        (0, 0, 0, 1, (0, 1)),
        (0, 0, 0, 2, (0, 2)),
    ],
)
def test_length_errors_leave_r_untouched(func, r_len, cat_len, x_len, groups, message):
    ma_lib.set_ctx(groups=groups)
    r = np.full(r_len, -7.0)
    with pytest.raises(ValueError) as info:
        getattr(ma_lib, func)(r, np.ones(cat_len), np.ones(x_len))
    assert info.value.args == ("result length (%d) should be the same as as input length (%d)" % message,)
    assert (r == -7).all()
