"""Arrays created and dropped around every call, many times over, for every registered function.

PyPy's C-API layer hands the extension proxies of its objects and keeps them alive on its own
terms; CPython frees an array the moment its last reference goes. Either way a call must neither
keep an array alive (memory grows) nor read one that is gone (results drift).
"""

import gc
import sys
import weakref

import numpy as np
import pytest

import morvane_algo as algo
import proc_memory
from calls import SANITIZED

LENGTH = 96
CALLS = 2000
COLLECTIONS = 10
LIST_SHAPES = {"one_input", "one_condition", "two_inputs"}


def make_arrays(row, seed):
    """Fresh arrays for one call: floats with a NaN now and then, booleans half true."""
    rng = np.random.default_rng(seed)
    arrays = []
    for kind in row["arrays"]:
        if kind == "bool_out":
            arrays.append(np.zeros(LENGTH, dtype=bool))
        elif kind == "bool_in":
            arrays.append(rng.random(LENGTH) < 0.5)
        elif kind == "float_out":
            arrays.append(np.full(LENGTH, -7.0))
        else:
            x = rng.uniform(0.5, 2.0, LENGTH)
            x[::11] = np.nan
            arrays.append(x)
    return arrays


def scalars_of(row):
    return [3 if kind == "int" else 0.5 for kind in row["scalars"]]


def call(name, row, seed, as_lists, watch=None):
    """One call on fresh arrays; the output's bits, or the error's text. `watch` collects weak
    references to the call's arrays and lists."""
    arrays = make_arrays(row, seed)
    args = [[a] for a in arrays] if as_lists else arrays
    if watch is not None:
        watch.extend(weakref.ref(a) for a in arrays)
    try:
        getattr(algo, name)(*args, *scalars_of(row))
    except ValueError as e:
        return str(e)
    return arrays[0].tobytes()


@pytest.mark.parametrize("name", sorted(algo._algo._functions))
def test_calls_on_fresh_arrays_neither_grow_nor_drift(name):
    row = algo._algo._functions[name]
    algo.set_ctx(groups=3, flags=algo.SKIP_NAN)
    modes = [False, True] if row["shape"] in LIST_SHAPES else [False]
    expected = {(mode, seed): call(name, row, seed, mode) for mode in modes for seed in range(4)}
    for k in range(CALLS // 4):  # warm-up: allocator pools and the interpreter's own caches fill up
        call(name, row, k % 4, modes[k % len(modes)])
    gc.collect()
    # A call that kept one 96-element array alive would leave CALLS x 768 bytes = 1.5 MB behind on
    # CPython. PyPy's collector grows the heap in steps of its own, also around plain NumPy calls,
    # so there the weak references below are the measure; so they are under AddressSanitizer,
    # whose quarantine holds freed memory.
    measure_resident = sys.implementation.name == "cpython" and not SANITIZED
    before = proc_memory.resident_bytes() if measure_resident and not proc_memory.MISSING else None
    watched = []
    for k in range(CALLS):
        mode, seed = modes[k % len(modes)], k % 4
        assert call(name, row, seed, mode, watched if k % 10 == 0 else None) == expected[(mode, seed)]
    # Nothing the calls took is still referenced once the caller has let go of it. PyPy's C-API
    # layer frees the C side of a dead object after the collection that found it dead, and what
    # that C side held only at a later one; how many collections that takes varies from run to
    # run (a run of the whole suite once left a few dozen arrays alive after two). CPython's first
    # collection frees everything. An array the extension kept would survive them all.
    alive = [ref for ref in watched if ref() is not None]
    for _ in range(COLLECTIONS):
        gc.collect()
        alive = [ref for ref in alive if ref() is not None]
        if not alive:
            break
    assert alive == []
    if measure_resident:
        if proc_memory.MISSING:
            pytest.skip(f"results and weak references checked; resident memory not: {proc_memory.MISSING}")
        assert proc_memory.resident_bytes() - before < 1 << 20
