"""Long loops of calls over every path of every function: memory stays flat, references balance.

Each function is called 10**5 times, cycling through a success in every width, list mode and
every error path the binding and the kernels have. Measured before and after: resident memory,
the bytes the C heap has handed out (so that a leak reusing freed pages still shows), the
interpreter's allocated blocks (leaked Python objects) and every argument's reference count.
"""

import ctypes
import gc
import os
import sys

import numpy as np
import pytest

import calls
from calls import ALLOWED_ERRORS, NAMES, function, has_list_mode, info, is_bool, is_output, set_context, widths

pytestmark = pytest.mark.slow

CALLS = 10**5
N = 60


class RaisingIndex:
    def __index__(self):
        raise ValueError("no index")

    def __float__(self):
        raise ValueError("no float")


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class MallInfo2(ctypes.Structure):
    _fields_ = [(field, ctypes.c_size_t) for field in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]


def heap_bytes():
    """Bytes in use on the C heap (glibc), or 0 where that cannot be asked."""
    try:
        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except (AttributeError, OSError):
        return 0
    mallinfo2.restype = MallInfo2
    info = mallinfo2()
    return info.uordblks + info.hblkhd


def footprint():
    gc.collect()
    return resident_bytes(), heap_bytes(), sys.getallocatedblocks()


def paths(name):
    """(label, call) for a success in every width, list mode, and every error path."""
    meta, f = info(name), function(name)
    kinds = meta["arrays"]
    rng = np.random.default_rng(0)
    params = [3 if kind == "int" else 0.5 for kind in meta["scalars"]]
    inputs = [j for j, kind in enumerate(kinds) if not is_output(kind)]

    def arrays(dtype=np.float64, n=N):
        return calls.arrays_for(name, rng, n, dtype)

    def columns(sets):
        return [[s[j] for s in sets] for j in range(len(kinds))]

    out = []
    for dtype in widths(name):
        a = arrays(dtype)
        out.append(("success", lambda a=a: f(*a, *params)))
    if has_list_mode(name):
        for dtype in widths(name):
            good = columns([arrays(dtype, n) for n in (0, 1, N, 2 * N)])
            out.append(("list", lambda c=good: f(*c, *params)))
        failing = [arrays(), arrays()]
        failing[1][inputs[-1]] = failing[1][inputs[-1]][:-1]
        out.append(("list, one set fails", lambda c=columns(failing): f(*c, *params)))
        short = columns([arrays(), arrays()])
        short[-1] = short[-1][:1]
        out.append(("lists of different lengths", lambda c=short: f(*c, *params)))
        mixed = columns([arrays(np.float64), arrays(np.float32)])
        out.append(("list of mixed widths", lambda c=mixed: f(*c, *params)))
        strided = columns([arrays()])
        strided[inputs[0]][0] = np.repeat(strided[inputs[0]][0], 2)[::2]
        out.append(("list with a strided input", lambda c=strided: f(*c, *params)))
    else:
        out.append(("lists without list mode", lambda c=columns([arrays()]): f(*c, *params)))

    mismatch = arrays()
    mismatch[inputs[-1]] = mismatch[inputs[-1]][:-1]
    out.append(("length mismatch", lambda a=mismatch: f(*a, *params)))
    wrong = arrays()
    wrong[0] = np.zeros(N, np.int64)
    out.append(("wrong element type", lambda a=wrong: f(*a, *params)))
    strided = arrays()
    strided[0] = np.repeat(strided[0], 2)[::2]
    out.append(("strided r", lambda a=strided: f(*a, *params)))
    strided = arrays()
    strided[inputs[0]] = np.repeat(strided[inputs[0]], 2)[::2]
    out.append(("strided input", lambda a=strided: f(*a, *params)))
    shared = arrays()
    if is_bool(kinds[0]) == is_bool(kinds[inputs[0]]):
        shared[0] = shared[inputs[0]] = calls.input_array(kinds[inputs[0]], rng, N, np.float64)
        out.append(("r is an input", lambda a=shared: f(*a, *params)))
    a = arrays()
    out.append(("missing argument", lambda: f(*a[:-1])))
    out.append(("too many arguments", lambda: f(*a, *params, 1)))
    out.append(("unexpected keyword", lambda: f(*a, *params, unknown=1)))
    out.append(("given twice", lambda: f(*a, *params, r=a[0])))
    for j, kind in enumerate(meta["scalars"]):
        # the values a kernel's own parameter checks may refuse
        for value in (0, 1, 2**64 - 1) if kind == "int" else (-1.0, 2.0, float("nan"), float("inf")):
            values = list(params)
            values[j] = calls.bounded(name, j, value)
            out.append((f"scalar {j} = {value}", lambda a=a, v=values: f(*a, *v)))
        for label, bad in [
            ("wrong type", "3"),
            ("out of range", -1 if kind == "int" else 10**400),
            ("raising conversion", None),
        ]:
            def call(j=j, bad=bad):
                values = list(params)
                values[j] = RaisingIndex() if bad is None else bad  # a fresh object every call
                return f(*a, *values)

            out.append((f"scalar {j}: {label}", call))
    return out


def run(thunks, count):
    for i in range(count):
        try:
            thunks[i % len(thunks)]()
        except ALLOWED_ERRORS:
            pass


def referenced(thunks):
    """Every array and list a call is made of, each once."""
    objects = []
    for thunk in thunks:
        for cell in thunk.__closure__ or ():
            value = cell.cell_contents
            if isinstance(value, (list, tuple)):
                objects.extend(value)
                objects.extend(x for v in value if isinstance(v, list) for x in v)
            objects.append(value)
        objects.extend(thunk.__defaults__ or ())
    return list({id(obj): obj for obj in objects if isinstance(obj, (np.ndarray, list))}.values())


@pytest.mark.parametrize("name", NAMES)
def test_memory_stays_flat_over_every_path(name):
    set_context(groups=3, start=1, flags=3)
    labelled = paths(name)
    thunks = [thunk for _, thunk in labelled]
    results = {}
    for label, thunk in labelled:
        try:
            results[label] = thunk()
        except ALLOWED_ERRORS as e:
            results[label] = e
    assert any(r is None for r in results.values()), f"no call succeeded: {results}"
    assert isinstance(results["wrong element type"], ValueError)

    run(thunks, CALLS // 10)  # warm up: caches, pool, interned texts
    gc.collect()
    objects = referenced(thunks)
    counts = [sys.getrefcount(obj) for obj in objects]
    before = footprint()
    run(thunks, CALLS)
    rss, heap, blocks = (after - b for after, b in zip(footprint(), before))
    assert rss < 1024 * 1024, f"resident memory grew by {rss} bytes over {CALLS} calls"
    assert heap < 64 * 1024, f"the C heap grew by {heap} bytes over {CALLS} calls"
    assert blocks < 1000, f"{blocks} more Python objects after {CALLS} calls"
    assert [sys.getrefcount(obj) for obj in objects] == counts, "reference counts of the arguments moved"
