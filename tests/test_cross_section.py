"""Cross-sectional rank, z-score and bins: every time step across the securities of a panel."""

import os
import platform
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import morvane_algo as ma_lib
from calls import SANITIZED
from morvane_algo import SKIP_NAN, STRICT
from proc_memory import needs_proc
from reference import assert_same_bits, ref_bins, ref_cc_rank, ref_cc_zscore, ref_group_rank, ref_neutralize

nan, inf = np.nan, np.inf
DTYPES = [np.float64, np.float32]


def run(func, x, *scalars, dtype=np.float64, **ctx):
    ma_lib.set_ctx(**ctx)
    x = np.asarray(x, dtype=dtype)
    r = np.full(len(x), -7.0, dtype=dtype)
    assert func(r, x, *scalars) is None
    return r


def panel(securities, steps, dtype, seed, nan_fraction=0.1):
    """Values with many ties, both zeros, infinities and NaN, security by security."""
    rng = np.random.default_rng(seed)
    x = np.round(rng.normal(0, 2, (securities, steps)), 1)
    x[rng.random(x.shape) < 0.05] = -0.0
    x[rng.random(x.shape) < 0.01] = inf
    x[rng.random(x.shape) < 0.01] = -inf
    x[rng.random(x.shape) < nan_fraction] = nan
    if steps > 4:
        x[:, :3] = nan  # whole cross-sections of NaN
        x[1:, 3] = nan  # a cross-section with one number
    return x.ravel().astype(dtype)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize(
    "func, x, scalars, ctx, expected",
    [
        # one time step: the cross-section is the whole array
        ("cc_rank", [3, 1, 2], (), {"groups": 3}, [1, 1 / 3, 2 / 3]),
        ("cc_rank", [1, 1, 2], (), {"groups": 3}, [0.5, 0.5, 1]),
        ("cc_rank", [nan, 5], (), {"groups": 2}, [nan, 1]),
        ("cc_rank", [nan, nan], (), {"groups": 2}, [nan, nan]),
        ("cc_rank", [-inf, 0, inf], (), {"groups": 3}, [1 / 3, 2 / 3, 1]),
        ("cc_rank", [-0.0, 0.0, -1], (), {"groups": 3}, [5 / 6, 5 / 6, 1 / 3]),
        # two securities of three steps: positions 0-2 and 3-5
        ("cc_rank", [1, 5, nan, 2, 4, 7], (), {"groups": 2}, [0.5, 1, nan, 1, 0.5, 1]),
        ("cc_zscore", [1, 2, 3], (), {"groups": 3}, [-1, 0, 1]),
        ("cc_zscore", [4, 4, 4], (), {"groups": 3}, [0, 0, 0]),
        ("cc_zscore", [7, nan, nan], (), {"groups": 3}, [nan, nan, nan]),
        ("cc_zscore", [1, nan, 3], (), {"groups": 3}, [-0.5**0.5, nan, 0.5**0.5]),
        ("cc_zscore", [1, inf, 3], (), {"groups": 3}, [nan, nan, nan]),
        ("bins", [1, 2, 3, 4], (2,), {"groups": 4}, [0, 0, 1, 1]),
        ("bins", [nan, 1, 2, 3], (2,), {"groups": 4}, [nan, 0, 1, 1]),
        ("bins", [5, 5, 5, 5], (2,), {"groups": 4}, [0, 0, 0, 0]),
        ("bins", [5, 5, 5, 5], (4,), {"groups": 4}, [1, 1, 1, 1]),
        ("bins", [1, 2], (10,), {"groups": 2}, [0, 5]),
        ("bins", [nan, nan, 1, 2], (2,), {"groups": 4}, [nan, nan, 1, 1]),
        ("bins", [1, 2, 3, 4], (1,), {"groups": 4}, [0, 0, 0, 0]),
        ("bins", [4, 3, 2, 1], (2**64 - 1,), {"groups": 4}, [2.0**64 * 0.75, 2.0**64 / 2, 2.0**64 / 4, 0]),
        ("bins", [1, nan, 3, 2], (0,), {"groups": 2}, [0, 0, 0, 0]),
        # one security: cc_rank marks numbers within the range, cc_zscore never has a value
        ("cc_rank", [4, nan, 6, 7, 8], (), {"groups": 1, "start": 1, "end": 3}, [nan, 0, 1, nan, nan]),
        ("cc_rank", [4, nan, 6], (), {"flags": SKIP_NAN | STRICT}, [1, 0, 1]),
        ("cc_zscore", [4, 5, 6, 7, 8], (), {"groups": 1, "start": 1, "end": 3}, [nan] * 5),
        ("bins", [4, nan, 6], (3,), {"groups": 1}, [0, nan, 0]),
        ("bins", [4, nan, 6], (3,), {}, [0, nan, 0]),
    ],
)
def test_worked_examples(func, x, scalars, ctx, expected, dtype):
    r = run(getattr(ma_lib, func), x, *scalars, dtype=dtype, **ctx)
    np.testing.assert_allclose(r, np.asarray(expected, dtype=dtype), rtol=1e-6 if dtype == np.float32 else 1e-15)


# (securities, steps): tiles of several widths, a last tile cut short, one step, many securities
SHAPES = [(2, 5), (7, 40), (300, 37), (50, 261), (3000, 2), (1, 9)]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("securities, steps", SHAPES)
def test_panels_match_reference_to_the_bit(securities, steps, dtype):
    x = panel(securities, steps, dtype, seed=securities * 1000 + steps)
    g = securities
    assert_same_bits(run(ma_lib.cc_rank, x, dtype=dtype, groups=g), ref_cc_rank(x, g))
    assert_same_bits(run(ma_lib.cc_zscore, x, dtype=dtype, groups=g), ref_cc_zscore(x, g))
    for bins in (1, 3, 7, securities + 5):
        assert_same_bits(run(ma_lib.bins, x, bins, dtype=dtype, groups=g), ref_bins(x, bins, g))


@pytest.mark.parametrize("dtype", DTYPES)
def test_wide_cross_sections_of_near_equal_values(dtype):
    # large sums whose variance rounds near zero, and long runs of ties
    rng = np.random.default_rng(3)
    x = (1e4 + rng.integers(0, 3, 400 * 6) * np.finfo(dtype).eps * 1e4).astype(dtype)
    assert_same_bits(run(ma_lib.cc_zscore, x, dtype=dtype, groups=400), ref_cc_zscore(x, 400))
    assert_same_bits(run(ma_lib.cc_rank, x, dtype=dtype, groups=400), ref_cc_rank(x, 400))


def _spread_unevenly(kind, rng, size):
    """Numbers whose order keys crowd into few equal-width buckets of their range."""
    if kind == "magnitudes of both signs":  # 10^-300 … 10^300, most buckets empty
        return rng.choice([-1.0, 1.0], size) * 10.0 ** rng.uniform(-300, 300, size)
    if kind == "a cluster and an outlier":  # all but one in one bucket, again and again
        return np.concatenate([[1e300, -1e300], 1 + rng.integers(0, 2**40, size - 2) * 2.0**-52])
    if kind == "last bits only":
        return 1 + rng.integers(0, 64, size) * np.finfo(np.float64).eps
    if kind == "tiny, zeros and infinities":
        return rng.choice([5e-324, -5e-324, 1e-310, 0.0, -0.0, np.inf, -np.inf, 1.0], size)
    if kind == "subnormals of both signs":  # a span too narrow to scale into buckets
        return rng.integers(-40, 40, size) * 5e-324
    if kind == "the widest span of both signs":  # its width overflows
        return np.concatenate([[1.7e308, -1.7e308], rng.normal(0, 1e307, size - 2)])
    if kind == "returns":
        return rng.normal(0, 0.02, size)
    return np.round(rng.normal(0, 1, size), 2)  # "few distinct values": long runs of ties


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("kind", ["magnitudes of both signs", "a cluster and an outlier", "last bits only",
                                  "tiny, zeros and infinities", "subnormals of both signs",
                                  "the widest span of both signs", "returns", "few distinct values"])
def test_cross_sections_spread_unevenly_match_reference(kind, dtype):
    rng = np.random.default_rng(len(kind))
    securities, steps = 700, 3
    x = np.stack([_spread_unevenly(kind, rng, securities) for _ in range(steps)], axis=1)
    with np.errstate(over="ignore"):  # float32 makes the largest magnitudes infinities
        x = x.ravel().astype(dtype)
    assert_same_bits(run(ma_lib.cc_rank, x, dtype=dtype, groups=securities), ref_cc_rank(x, securities))
    assert_same_bits(run(ma_lib.bins, x, 7, dtype=dtype, groups=securities), ref_bins(x, 7, securities))
    category = np.repeat(rng.integers(0, 3, securities), steps).astype(dtype)
    ma_lib.set_ctx(groups=securities)
    for func, ref in ((ma_lib.neutralize, ref_neutralize), (ma_lib.group_rank, ref_group_rank)):
        r = np.empty_like(x)
        func(r, category, x)
        assert_same_bits(r, ref(category, x, securities))


@pytest.mark.parametrize("func", ["cc_rank", "cc_zscore", "bins"])
def test_context_range_and_flags_change_nothing_across_securities(func):
    x = panel(6, 10, np.float64, seed=5)
    scalars = (3,) if func == "bins" else ()
    base = run(getattr(ma_lib, func), x, *scalars, groups=6)
    for ctx in ({"flags": SKIP_NAN}, {"flags": STRICT | SKIP_NAN}, {"start": 4, "end": -2}):
        assert_same_bits(run(getattr(ma_lib, func), x, *scalars, groups=6, **ctx), base)


@pytest.mark.parametrize(
    "func, n, groups, message",
    [
        ("cc_rank", 7, 3, (7, 6)),
        ("cc_zscore", 7, 3, (7, 6)),
        ("bins", 7, 3, (7, 6)),
        ("cc_rank", 2, 3, (2, 3)),
        ("bins", 2, 3, (2, 3)),
        ("cc_rank", 0, 2, (0, 2)),
        ("cc_zscore", 0, 2, (0, 2)),
        ("bins", 0, 2, (0, 2)),
        ("bins", 0, 0, (0, 1)),
        ("bins", 0, 1, (0, 1)),
    ],
)
def test_panels_that_are_not_whole_fail_untouched(func, n, groups, message):
    ma_lib.set_ctx(groups=groups)
    r = np.full(n, -7.0)
    args = (r, np.ones(n)) + ((2,) if func == "bins" else ())
    with pytest.raises(ValueError) as info:
        getattr(ma_lib, func)(*args)
    assert info.value.args == ("result length (%d) should be the same as as input length (%d)" % message,)
    assert (r == -7).all()


@pytest.mark.parametrize("func", ["cc_rank", "cc_zscore"])
@pytest.mark.parametrize("groups", [0, 1])
def test_single_security_accepts_any_length(func, groups):
    ma_lib.set_ctx(groups=groups)
    assert getattr(ma_lib, func)(np.empty(0), np.empty(0)) is None
    r = np.full(4, -7.0, dtype=np.float32)
    getattr(ma_lib, func)(r, np.ones(4, dtype=np.float32))
    assert not (r == -7).any()


@pytest.mark.parametrize("func", ["cc_rank", "cc_zscore", "bins"])
def test_length_mismatch_of_r_and_input(func):
    ma_lib.set_ctx(groups=2)
    r = np.full(6, -7.0)
    with pytest.raises(ValueError, match=r"result length \(6\) should be the same as as input length \(8\)"):
        getattr(ma_lib, func)(r, np.ones(8), *((2,) if func == "bins" else ()))
    assert (r == -7).all()


@pytest.mark.parametrize("bins, exc, match", [(-1, OverflowError, None), (2.5, TypeError, "^argument 'bins': ")])
def test_bins_conversion_errors(bins, exc, match):
    with pytest.raises(exc, match=match):
        ma_lib.bins(np.empty(2), np.ones(2), bins)


def test_list_mode_applies_groups_to_each_array():
    ma_lib.set_ctx(groups=2)
    xs = [panel(2, 5, np.float32, seed=1), panel(2, 8, np.float32, seed=2)]
    rs = [np.empty_like(x) for x in xs]
    ma_lib.cc_rank(rs, xs)
    for r, x in zip(rs, xs):
        assert_same_bits(r, ref_cc_rank(x, 2))


@pytest.mark.skipif(
    platform.python_implementation() != "CPython" or not sys.platform.startswith("linux") or SANITIZED,
    reason="caps the address space of a CPython child on Linux (AddressSanitizer reserves more than any cap)",
)
@needs_proc
def test_working_buffers_that_cannot_be_had_raise_memory_error():
    # Address space capped just above what the arrays take: the per-task buffers of a wide
    # cross-section cannot be allocated, alone or in list mode, and the process lives on.
    script = textwrap.dedent(
        """
        import resource, numpy as np, morvane_algo as m, proc_memory
        n = 4_000_000
        x = np.ones(n); r = np.empty(n); r2 = np.empty(n)
        m.set_ctx(groups=2)
        m.cc_rank(np.empty(2**16), np.ones(2**16))  # the pool starts before the cap
        m.set_ctx(groups=n)
        resource.setrlimit(resource.RLIMIT_AS, (proc_memory.address_space_bytes() + 40 * 2**20, resource.RLIM_INFINITY))
        for call in (lambda: m.cc_rank(r, x), lambda: m.bins([r, r2], [x, x], 3)):
            try:
                call()
                print("ran")
            except MemoryError:
                print("MemoryError")
        """
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["MemoryError", "MemoryError"]
