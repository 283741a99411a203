"""Calls of every registered function, built from the registration table alone.

The table (`_algo._functions`) gives each function's parameters, shape, axis, array kinds and
scalar kinds; everything here is driven by it, so a new row is picked up by every generic test
(fuzzing, properties, threads, leak loops) without an edit.
"""

import operator
import os
import pickle

import numpy as np

import morvane_algo as ma_lib
from morvane_algo import _algo

FUNCTIONS = _algo._functions
NAMES = sorted(FUNCTIONS)

# Shapes that accept lists of arrays in place of every array argument.
LIST_SHAPES = frozenset({"one_input", "one_condition", "two_inputs"})

# Properties that do not hold for a function by design, one commented line each:
#     ("blocks_alone", "fw_split"),  # why the property cannot hold
# Properties: "blocks_alone" (a panel equals each block, or each time step, computed alone),
# "list_mode" (a list call equals its sets called one by one), "threads" (float64 results do
# not depend on the thread count).
EXCLUDED = frozenset(
    {
    }
)

# Running on the checking build (AddressSanitizer preloaded, see .ci/run): freed memory waits in
# quarantine and the address space is reserved for shadow memory, so measures of either say nothing.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

SENTINEL = -7.0
ALLOWED_ERRORS = (TypeError, ValueError, OverflowError)


def info(name):
    return FUNCTIONS[name]


def function(name):
    return getattr(ma_lib, name)


def excluded_from(prop):
    """The functions excluded from a property, comma-separated (for the kernel fuzz target)."""
    return ",".join(sorted(name for p, name in EXCLUDED if p == prop))


def widths(name):
    """The float element types a function takes."""
    return [np.float64, np.float32] if info(name)["float32"] else [np.float64]


def has_list_mode(name):
    return info(name)["shape"] in LIST_SHAPES


def names_for(prop, *, axis=None, list_mode=None):
    """The functions a property is checked for."""
    out = []
    for name in NAMES:
        if (prop, name) in EXCLUDED:
            continue
        if axis is not None and info(name)["axis"] != axis:
            continue
        if list_mode is not None and has_list_mode(name) != list_mode:
            continue
        out.append(name)
    return out


def name_width_params(names):
    """(name, dtype) pairs for pytest.mark.parametrize, every width a function takes."""
    return [(name, dtype) for name in names for dtype in widths(name)]


def is_output(kind):
    return kind.endswith("_out")


def is_bool(kind):
    return kind.startswith("bool")


# ------------------------------------------------------------------------------- arrays


def fresh_output(kind, n, dtype):
    """An output array filled with a value no kernel writes where it computes nothing."""
    if is_bool(kind):
        return np.ones(n, dtype=bool)  # the prefill is False, so a write shows
    return np.full(n, SENTINEL, dtype=dtype)


def float_values(rng, n, dtype):
    """Values with what kernels must cope with: NaN runs, ties, zeros, infinities, signs."""
    style = rng.integers(4)
    if style == 0:
        x = rng.normal(0.0, 10.0, n)
    elif style == 1:
        x = rng.integers(-3, 4, n).astype(np.float64)  # ties, zeros, few categories
    elif style == 2:
        x = rng.uniform(0.5, 2.0, n)  # positive: products and ratios stay finite
    else:
        x = rng.normal(0.0, 1.0, n) * 10.0 ** rng.integers(-30, 30, n)
        x[rng.random(n) < 0.05] = np.inf
        x[rng.random(n) < 0.05] = -np.inf
    x[rng.random(n) < rng.choice([0.0, 0.1, 0.5, 1.0])] = np.nan
    return x.astype(dtype)


def input_array(kind, rng, n, dtype):
    if is_bool(kind):
        return rng.random(n) < rng.choice([0.0, 0.2, 0.5, 1.0])
    return float_values(rng, n, dtype)


def arrays_for(name, rng, n, dtype):
    """One array set of length n: fresh outputs, random inputs, in parameter order."""
    return [
        fresh_output(kind, n, dtype) if is_output(kind) else input_array(kind, rng, n, dtype)
        for kind in info(name)["arrays"]
    ]


def copy_set(arrays):
    """The same set with fresh outputs (inputs shared, they are only read)."""
    return [a.copy() for a in arrays]


# ------------------------------------------------------------------------------- scalars

INT_SCALARS = (0, 1, 2, 3, 4, 5, 7, 10, 2**64 - 1)
FLOAT_SCALARS = (0.0, 0.1, 0.25, 0.5, 0.75, 1.0, 2.0, -1.0, 1e6)

# Integer parameters whose cost grows with their value by design, and the largest value the
# generic tests give them, one commented line each: (function, parameter): limit.
SCALAR_LIMITS = {}  # none at present: every order of moment returns promptly


def scalar_pool(name, j):
    """The values the generic tests give scalar parameter j of a function."""
    meta = info(name)
    if meta["scalars"][j] == "float":
        return FLOAT_SCALARS
    limit = SCALAR_LIMITS.get((name, meta["params"][len(meta["arrays"]) + j]))
    return INT_SCALARS if limit is None else tuple(min(v, limit) for v in INT_SCALARS)


def bounded(name, j, value):
    """`value` for scalar parameter j, held to the function's limit if it is an integer above it."""
    meta = info(name)
    limit = SCALAR_LIMITS.get((name, meta["params"][len(meta["arrays"]) + j]))
    if limit is None or isinstance(value, bool):
        return value
    try:
        return limit if operator.index(value) > limit else value
    except Exception:  # noqa: BLE001  not an integer: left as it is, it fails conversion anyway
        return value


def scalar_limits():
    """SCALAR_LIMITS as "function:index=limit,..." (for the kernel fuzz target)."""
    out = []
    for (name, param), limit in sorted(SCALAR_LIMITS.items()):
        if name in FUNCTIONS:
            meta = info(name)
            out.append(f"{name}:{meta['params'].index(param) - len(meta['arrays'])}={limit}")
    return ",".join(out)


def scalars_for(name, rng):
    """Scalar arguments drawn from values every function must handle (errors included)."""
    out = []
    for j in range(len(info(name)["scalars"])):
        pool = scalar_pool(name, j)
        # mostly the small everyday values, now and then an extreme one
        out.append(pool[rng.integers(len(pool) - 1)] if rng.random() < 0.9 else pool[-1])
    return out


# ------------------------------------------------------------------------------- calls


def outcome(func, *args, **kwargs):
    """None on success, else (exception type, message) of an allowed error."""
    try:
        result = func(*args, **kwargs)
    except ALLOWED_ERRORS as e:
        return type(e), str(e)
    assert result is None
    return None


def bits(a):
    """The bytes of an array, every NaN as the one NaN (a NaN's sign and payload carry nothing)."""
    if a.dtype.kind == "f":
        a = np.where(np.isnan(a), a.dtype.type(np.nan), a)
    return a.tobytes()


def same_bits(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and bits(a) == bits(b)


def assert_same_bits(actual, expected, what=""):
    if same_bits(actual, expected):
        return
    actual, expected = np.ascontiguousarray(actual), np.ascontiguousarray(expected)
    if actual.dtype.kind == "f":
        actual, expected = (np.where(np.isnan(a), a.dtype.type(np.nan), a) for a in (actual, expected))
    if actual.shape != expected.shape or actual.dtype != expected.dtype:
        raise AssertionError(f"{what}: {actual.dtype}{actual.shape} != {expected.dtype}{expected.shape}")
    bad = np.unique(np.flatnonzero(actual.view(np.uint8) != expected.view(np.uint8)) // actual.itemsize)
    raise AssertionError(f"{what}: differs at {bad[:10].tolist()}: {actual[bad[:10]]} != {expected[bad[:10]]}")


def set_context(start=0, end=0, groups=0, flags=0):
    ma_lib.set_ctx(start=start, end=end, groups=groups, flags=flags)


def block_bounds(n, groups):
    """(lo, hi) of every per-security block: blocks of n // groups, a shorter last one."""
    g = max(groups, 1)
    c = n // g if n >= g else 1
    return [(lo, min(lo + c, n)) for lo in range(0, n, c)]


def draw_context(rng, n):
    """A random context for arrays of n elements: ranges cut anywhere, any flag bits."""
    def position():
        return int(rng.choice([0, 0, rng.integers(-n - 2, n + 3), -(2**31), 2**31 - 1]))

    return {
        "start": position(),
        "end": position(),
        "groups": int(rng.choice([0, 1, rng.integers(2, 9), rng.integers(2, 70)])),
        "flags": int(rng.integers(8)) | int(rng.choice([0, 0, 0, 1, 2, 5])) << 32,
    }


def thread_count_results(path):
    """Results of seeded panel and list calls of every function, pickled to `path` (run in a child)."""
    results = {}
    for name in names_for("threads"):
        f = function(name)
        rng = np.random.default_rng(sum(name.encode()))
        cross = info(name)["axis"] == "cross_section"
        for case in range(4):
            groups = int(rng.integers(2, 120))
            n = groups * int(rng.integers(1, 40)) if cross else int(rng.integers(0, 4000))
            ctx = draw_context(rng, n // groups + 1)
            ctx["groups"] = groups
            params = scalars_for(name, rng)
            arrays = arrays_for(name, rng, n, np.float64)
            set_context(**ctx)
            results[name, case, "panel"] = (outcome(f, *arrays, *params), [bits(a) for a in arrays])
            if has_list_mode(name):
                many = [arrays_for(name, rng, int(rng.integers(0, 600)), np.float64) for _ in range(6)]
                columns = [[s[j] for s in many] for j in range(len(many[0]))]
                results[name, case, "list"] = (
                    outcome(f, *columns, *params),
                    [bits(a) for s in many for a in s],
                )
    with open(path, "wb") as out:
        pickle.dump(results, out)
