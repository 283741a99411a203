"""Long loops of calls over every path of every function: memory stays flat, references balance.

Each function is called 10**5 times, cycling through a success in every width, list mode and
every error path the binding and the kernels have. Measured before and after: resident memory,
the bytes the C heap has handed out (so that a leak reusing freed pages still shows), the
interpreter's allocated blocks (leaked Python objects) and every argument's reference count;
and once the calls are dropped, that every argument array is freed. Each measure is a test of
its own over the one loop of its function, so that one an interpreter or system does not have
(PyPy has neither reference counts nor a count of blocks) skips alone, saying why.
"""

import ctypes
import gc
import platform
import sys
import weakref

import numpy as np
import pytest

try:
    import pypyjit
except ImportError:  # an interpreter without PyPy's JIT
    pypyjit = None

import calls
import proc_memory
from calls import ALLOWED_ERRORS, NAMES, function, has_list_mode, info, is_bool, is_output, set_context, widths

pytestmark = pytest.mark.slow

CALLS = 10**5
N = 60


class RaisingIndex:
    def __index__(self):
        raise ValueError("no index")

    def __float__(self):
        raise ValueError("no float")


class MallInfo2(ctypes.Structure):
    _fields_ = [(field, ctypes.c_size_t) for field in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]


def _mallinfo2():
    """glibc's report of its heap, or None where the C library has none."""
    try:
        report = ctypes.CDLL(None).mallinfo2
    except (AttributeError, OSError):
        return None
    report.restype = MallInfo2
    return report


MALLINFO2 = _mallinfo2()
INTERPRETER = platform.python_implementation()
PYPY = sys.implementation.name == "pypy"

# Every measure, with the reason it cannot be taken here (None where it can).
MEASURES = {
    "resident memory": proc_memory.MISSING,
    "C heap": None if MALLINFO2 else "the C library does not report the bytes its heap has handed out (glibc's mallinfo2)",
    "Python objects": None if hasattr(sys, "getallocatedblocks")
    else f"{INTERPRETER} does not count its allocated blocks (sys.getallocatedblocks)",
    "reference counts": None if hasattr(sys, "getrefcount")
    else f"{INTERPRETER} has no reference counts to read (sys.getrefcount); 'arguments freed' shows a held argument",
    "arguments freed": None,
}
# How much each footprint may grow over the loop: allocator pools and caches settle, leaks grow.
GROWTH_LIMITS = {"resident memory": 1024 * 1024, "C heap": 64 * 1024, "Python objects": 1000}
GROWTH_UNITS = {"resident memory": "bytes", "C heap": "bytes", "Python objects": "blocks"}


def collect():
    """Garbage collection until the heap's figures settle: PyPy releases the C side of the objects
    its C-API layer handed out over the collections after the one that found them dead."""
    for _ in range(3 if PYPY else 1):
        gc.collect()


def footprint():
    """The footprints this process can report."""
    collect()
    taken = {}
    if MEASURES["resident memory"] is None:
        taken["resident memory"] = proc_memory.resident_bytes()
    if MEASURES["C heap"] is None:
        heap = MALLINFO2()
        taken["C heap"] = heap.uordblks + heap.hblkhd
    if MEASURES["Python objects"] is None:
        taken["Python objects"] = sys.getallocatedblocks()
    return taken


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


def arrays_in(objects):
    """The arrays among `objects` and in its lists, each once."""
    found = {}
    pending = list(objects)
    while pending:
        obj = pending.pop()
        if isinstance(obj, np.ndarray):
            found[id(obj)] = obj
        elif isinstance(obj, list):
            pending.extend(obj)
    return list(found.values())


def loop(name):
    """Every path of `name` CALLS times over: for each measure taken, what went wrong, or None."""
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
    del results  # the errors' tracebacks hold the calls' frames, and so their arguments

    # Warm up: caches, pool, interned texts; and a JIT's compiled loops and their bridges, whose
    # own memory grows over the first 10**5 calls or so.
    run(thunks, CALLS // 10 if pypyjit is None else 2 * CALLS)
    gc.collect()
    objects = referenced(thunks)
    counting = MEASURES["reference counts"] is None
    counts = [sys.getrefcount(obj) for obj in objects] if counting else None
    before = footprint()
    run(thunks, CALLS)
    after = footprint()

    found = {}
    for measure, start in before.items():
        grown = after[measure] - start
        if grown >= GROWTH_LIMITS[measure]:
            found[measure] = f"{measure}: {grown} more {GROWTH_UNITS[measure]} after {CALLS} calls"
    if counting and [sys.getrefcount(obj) for obj in objects] != counts:
        found["reference counts"] = "reference counts of the arguments moved"
    # A reference the extension keeps holds the array (and the list it came in) for good.
    watched = [weakref.ref(array) for array in arrays_in(objects)]
    del labelled, thunk, thunks, objects
    if pypyjit is not None:
        pypyjit.releaseall()  # compiled loops hold the objects they saw as constants: the arguments
    collect()
    alive = sum(ref() is not None for ref in watched)
    if alive:
        found["arguments freed"] = f"{alive} of {len(watched)} argument arrays outlive the calls made with them"
    return found


_found = {}  # name -> what the loop of that function found, per measure


@pytest.mark.parametrize("measure", list(MEASURES))
@pytest.mark.parametrize("name", NAMES)
def test_memory_stays_flat_over_every_path(name, measure):
    if MEASURES[measure] is not None:
        pytest.skip(MEASURES[measure])
    if name not in _found:  # the first measure of a function runs its loop for all the others
        _found[name] = loop(name)
    assert measure not in _found[name], _found[name][measure]
