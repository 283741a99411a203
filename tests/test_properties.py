"""Properties every registered function keeps, checked over the whole registration table.

A panel is its blocks (or its time steps) computed alone; a list call is its sets called one
by one; a float64 result does not depend on how many threads computed it.
"""

import os
import pickle
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import calls
from calls import (
    assert_same_bits,
    block_bounds,
    fresh_output,
    function,
    info,
    is_output,
    name_width_params,
    names_for,
    outcome,
    set_context,
)

PROPERTY_SETTINGS = settings(
    max_examples=int(os.environ.get("MORVANE_PROPERTY_EXAMPLES", "30")),
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)

seeds = st.integers(0, 2**32 - 1)
# the flag bits, with a positions window's count in the upper half now and then
flags = st.builds(lambda bits, count: bits | count << 32, st.integers(0, 7), st.sampled_from([0, 0, 0, 1, 2, 5]))


def positions(n):
    """A start or end: the default, anything around the block, or a width's extreme."""
    return st.one_of(st.just(0), st.integers(-n - 2, n + 2), st.sampled_from([-(2**31), 2**31 - 1]))


def scalars(name):
    pools = [calls.scalar_pool(name, j) for j in range(len(info(name)["scalars"]))]
    return st.tuples(*(st.sampled_from(pool) for pool in pools))


def outputs(name, arrays):
    return [a for kind, a in zip(info(name)["arrays"], arrays) if is_output(kind)]


def fresh_like(name, arrays):
    """The same set with fresh outputs (inputs are only read, so they are shared)."""
    return [
        fresh_output(kind, len(a), a.dtype) if is_output(kind) else a for kind, a in zip(info(name)["arrays"], arrays)
    ]


def assert_untouched(name, arrays, what):
    for a in outputs(name, arrays):
        assert_same_bits(a, fresh_output("bool_out" if a.dtype == bool else "float_out", len(a), a.dtype), what)


# ---------------------------------------------------------------- a panel is its parts


@pytest.mark.parametrize("name, dtype", name_width_params(names_for("blocks_alone", axis="time_series")))
@PROPERTY_SETTINGS
@given(data=st.data())
def test_panel_equals_each_block_alone(name, dtype, data):
    n = data.draw(st.one_of(st.integers(0, 40), st.integers(41, 300)), "n")
    ctx = dict(
        start=data.draw(positions(n), "start"),
        end=data.draw(positions(n), "end"),
        groups=data.draw(st.sampled_from([0, 1, 2, 3, 4, 7, 11, 50]), "groups"),
        flags=data.draw(flags, "flags"),
    )
    params = data.draw(scalars(name), "scalars")
    arrays = calls.arrays_for(name, np.random.default_rng(data.draw(seeds, "seed")), n, dtype)
    f = function(name)

    set_context(**ctx)
    panel = outcome(f, *arrays, *params)
    if panel is not None:
        assert_untouched(name, arrays, "failed call")
        if n % max(ctx["groups"], 1):
            return  # kernels that take whole panels only refuse a shorter last block as a whole
    for lo, hi in block_bounds(n, ctx["groups"]):
        block = fresh_like(name, [a[lo:hi].copy() for a in arrays])  # own buffers: a read past them shows
        set_context(**{**ctx, "groups": 1})
        assert outcome(f, *block, *params) == panel, (lo, hi)
        if panel is None:
            for whole, part in zip(outputs(name, arrays), outputs(name, block)):
                assert_same_bits(whole[lo:hi], part, f"block {lo}:{hi}")


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", ["sum", "lwma", "cov"])
def test_long_blocks_side_by_side_equal_each_block_alone(name, dtype):
    # Blocks of thousands of values under windows about as long as the slots the rolling drivers
    # keep of their recent values (about a thousand rows of 32 bytes): the leaving values come from
    # those slots, wrapping around their end, or, past them, from the input again. A single block
    # takes the one-lane driver, the panel the side-by-side one.
    groups, length = 9, 2600
    rng = np.random.default_rng(11)
    arrays = calls.arrays_for(name, rng, groups * length, dtype)
    for x in arrays[1:]:  # the inputs, with NaN and infinities (an infinity that leaves a running sum)
        x[rng.random(x.size) < 0.01] = np.nan
        x[rng.random(x.size) < 0.0005] = np.inf
    f = function(name)
    for flag_bits in (0, 1):  # the fixed window and the NaN-skipping one
        for n in (20, 1015, 1017, 1020, 1021, 1025):
            set_context(groups=groups, flags=flag_bits)
            panel = fresh_like(name, arrays)
            f(*panel, n)
            for lo, hi in block_bounds(groups * length, groups):
                block = fresh_like(name, [a[lo:hi].copy() for a in arrays])
                set_context(groups=1, flags=flag_bits)
                f(*block, n)
                assert_same_bits(panel[0][lo:hi], block[0], f"flags {flag_bits}, n {n}, block {lo}:{hi}")


@pytest.mark.parametrize("name, dtype", name_width_params(names_for("blocks_alone", axis="cross_section")))
@PROPERTY_SETTINGS
@given(data=st.data())
def test_panel_equals_each_time_step_alone(name, dtype, data):
    groups = data.draw(st.integers(0, 9), "groups")
    steps = data.draw(st.integers(0, 12), "steps")
    flag_bits = data.draw(flags, "flags")
    params = data.draw(scalars(name), "scalars")
    n = max(groups, 1) * steps
    arrays = calls.arrays_for(name, np.random.default_rng(data.draw(seeds, "seed")), n, dtype)
    f = function(name)

    set_context(groups=groups, flags=flag_bits)
    panel = outcome(f, *arrays, *params)
    if panel is not None:
        assert_untouched(name, arrays, "failed call")
    for t in range(steps):
        # the cross-section at step t: positions g * steps + t, one block of one element each
        step = fresh_like(name, [np.ascontiguousarray(a[t::steps]) for a in arrays])
        set_context(groups=groups, flags=flag_bits)
        assert outcome(f, *step, *params) == panel, t
        if panel is None:
            for whole, part in zip(outputs(name, arrays), outputs(name, step)):
                assert_same_bits(whole[t::steps], part, f"time step {t}")


# ---------------------------------------------------------------- list mode is its sets


@pytest.mark.parametrize("name, dtype", name_width_params(names_for("list_mode", list_mode=True)))
@PROPERTY_SETTINGS
@given(data=st.data())
def test_list_call_equals_its_sets_one_by_one(name, dtype, data):
    lengths = data.draw(st.lists(st.integers(0, 30), max_size=5), "lengths")
    ctx = dict(
        start=data.draw(positions(30), "start"),
        end=data.draw(positions(30), "end"),
        groups=data.draw(st.sampled_from([0, 1, 2, 3, 5]), "groups"),
        flags=data.draw(flags, "flags"),
    )
    params = data.draw(scalars(name), "scalars")
    rng = np.random.default_rng(data.draw(seeds, "seed"))
    sets = [calls.arrays_for(name, rng, n, dtype) for n in lengths]
    kinds = info(name)["arrays"]
    inputs = [j for j, kind in enumerate(kinds) if not is_output(kind)]
    # now and then a set whose input is one element longer: that set fails, the others do not
    for s in data.draw(st.lists(st.integers(0, max(len(sets) - 1, 0)), max_size=2), "mismatched"):
        if sets:
            j = data.draw(st.sampled_from(inputs), "which input")
            sets[s][j] = calls.input_array(kinds[j], rng, lengths[s] + 1, dtype)
    f = function(name)

    set_context(**ctx)
    listed = outcome(f, *[[s[j] for s in sets] for j in range(len(kinds))], *params)
    alone = []
    for arrays in sets:
        one = fresh_like(name, arrays)
        alone.append((outcome(f, *one, *params), one))
    failures = [result for result, _ in alone if result is not None]
    assert listed == (failures[0] if failures else None)
    for k, (arrays, (result, one)) in enumerate(zip(sets, alone)):
        if result is None:
            for got, expected in zip(outputs(name, arrays), outputs(name, one)):
                assert_same_bits(got, expected, f"set {k}")
        else:
            assert_untouched(name, arrays, f"failing set {k}")


# ---------------------------------------------------------------- the thread count


def run_child(tmp_path, threads):
    env = dict(os.environ)
    env.pop("MORVANE_ALGO_NUM_THREADS", None)
    if threads is not None:
        env["MORVANE_ALGO_NUM_THREADS"] = str(threads)
    path = tmp_path / f"threads-{threads}.pickle"
    here = str(Path(__file__).parent)
    code = f"import sys; sys.path.insert(0, {here!r}); import calls; calls.thread_count_results({str(path)!r})"
    subprocess.run([sys.executable, "-c", code], env=env, check=True, timeout=600)
    with open(path, "rb") as f:
        return pickle.load(f)


def test_float64_results_do_not_depend_on_the_thread_count(tmp_path):
    one = run_child(tmp_path, 1)
    assert one, "no function was run"
    for threads in (None, 5):  # every processor, and more threads than processors
        other = run_child(tmp_path, threads)
        assert other.keys() == one.keys()
        differ = [key for key in one if one[key] != other[key]]
        assert not differ, f"results with {threads or 'all'} threads differ from one thread: {differ[:5]}"
