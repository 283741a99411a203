"""Hostile arguments for every registered function.

Random argument lists (by position and by keyword, some missing, some surplus) drawn from a
pool of objects a binding can trip over, under random contexts. Whatever comes in, the call
raises only TypeError, ValueError or OverflowError (or the exception an argument's own
conversion method raised), never modifies an input, and leaves `r` untouched when it fails.
Seeded and bounded in time: MORVANE_FUZZ_SECONDS per function (default 0.3), MORVANE_FUZZ_SEED.
"""

import array
import os
import time
import zlib
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import morvane_algo as ma_lib
from calls import ALLOWED_ERRORS, NAMES, bounded, function, info, is_bool, is_output

SECONDS = float(os.environ.get("MORVANE_FUZZ_SECONDS", "0.3"))
SEED = int(os.environ.get("MORVANE_FUZZ_SEED", "0"))


class Boom(Exception):
    """Raised by the hostile objects' own conversion methods; it must come out unchanged."""


class RaisingIndex:
    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error("no index")

    def __repr__(self):
        return f"RaisingIndex({self.error.__name__})"


class RaisingFloat:
    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error("no float")

    def __repr__(self):
        return f"RaisingFloat({self.error.__name__})"


class BadIndex:
    """__index__ and __float__ that return the wrong type."""

    def __index__(self):
        return 1.5

    def __float__(self):
        return "1.5"


class GoodIndex:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __float__(self):
        return float(self.value)

    def __repr__(self):
        return f"GoodIndex({self.value})"


class ArrayList(list):
    """A list subclass: list mode takes it like a list."""


SCALARS = [
    None, True, False, 0, 1, 3, -1, -(2**31), 2**31, 2**32, 2**63, 2**64 - 1, 2**64, -(2**64), 10**100,
    0.0, -0.0, 0.5, 1.5, -1.0, float("nan"), float("inf"), -float("inf"), 1e308, 5e-324,
    complex(1, 2), "3", b"3", bytearray(b"3"), Decimal("2"), Fraction(1, 3),
    np.int64(3), np.uint64(2**64 - 1), np.int8(-1), np.float32(0.5), np.float16(2), np.bool_(True),
    np.array(3), np.array(0.5), np.array([2]), object(), BadIndex(), GoodIndex(2), GoodIndex(-1), GoodIndex(2**70),
    *(RaisingIndex(e) for e in (ValueError, TypeError, OverflowError, Boom)),
    *(RaisingFloat(e) for e in (ValueError, TypeError, OverflowError, Boom)),
]

GOOD_INTS = (0, 1, 2, 3, 5, 2**64 - 1)

DTYPES = ["f8", "f4", "f2", "i8", "i4", "u8", "u1", "?", "c16", "O", "M8[s]", ">f8", ">f4", "<f8", "g", "U3", "V8"]


def good_array(kind, n, width, rng):
    if is_bool(kind):
        return rng.random(n) < 0.5
    a = rng.normal(size=n).astype(width)
    a[rng.random(n) < 0.2] = np.nan
    return a


def hostile_array(kind, n, width, rng):
    """An array that is wrong in one way (or, now and then, right after all)."""
    good = good_array(kind, n, width, rng)
    way = rng.integers(14)
    if way == 0:  # another element type, or the right one in the wrong byte order
        dtype = np.dtype(DTYPES[rng.integers(len(DTYPES))])
        try:
            with np.errstate(invalid="ignore"):
                return good.astype(dtype)
        except (TypeError, ValueError):
            return np.zeros(n, dtype)
    if way == 1:  # 0-d
        return np.array(good[0] if n else 0.0, dtype=good.dtype)
    if way == 2:  # 2-D, C or Fortran order
        return np.asfortranarray(np.tile(good, (2, 1)).T) if rng.random() < 0.5 else good.reshape(1, n)
    if way == 3:  # read-only
        good.flags.writeable = False
        return good
    if way == 4:  # every other element of a longer array
        return np.repeat(good, 2)[:: int(rng.choice([2, -2]))]
    if way == 5:  # reversed
        return good[::-1]
    if way == 6:  # all elements on one
        return np.lib.stride_tricks.as_strided(good[:1] if n else good, shape=(n,), strides=(0,))
    if way == 7:  # empty, or of another length
        return good_array(kind, int(rng.choice([0, 1, max(n - 1, 0), n + 1])), width, rng)
    if way == 8:  # a one-element strided view: fine, it needs no stride of one
        return np.repeat(good[:1], 3)[::3] if n == 1 else good
    if way == 9:  # a Python list of numbers, a tuple of arrays, a memoryview, an array.array
        return [good.tolist(), (good,), memoryview(good.tobytes()), array.array("d", good.tolist())][rng.integers(4)]
    if way == 10:  # nested lists
        return [[good]]
    if way == 11:  # an ndarray subclass view
        return good.view(np.ma.MaskedArray)
    if way == 12:  # unaligned data of the right type
        raw = np.zeros(n * good.itemsize + 1, np.uint8)[1:]
        out = raw.view(good.dtype)
        out[...] = good
        return out
    return SCALARS[rng.integers(len(SCALARS))]


def array_list(kind, sets, n, width, rng):
    """A list of arrays for list mode: mostly fine, sometimes mixing widths, lengths or kinds."""
    out = ArrayList() if rng.random() < 0.2 else []
    for _ in range(sets if rng.random() < 0.9 else int(rng.integers(0, 5))):
        m = n if rng.random() < 0.8 else int(rng.integers(0, n + 2))
        w = width if rng.random() < 0.9 else (np.float32 if width == np.float64 else np.float64)
        out.append(good_array(kind, m, w, rng) if rng.random() < 0.9 else hostile_array(kind, m, w, rng))
    return out


class Call:
    """One random call of function `name`, its arrays remembered to check them afterwards."""

    def __init__(self, name, rng):
        self.name = name
        meta = info(name)
        params, kinds = meta["params"], meta["arrays"]
        n = int(rng.choice([0, 1, 2, 5, 17, 64]))
        width = np.float32 if meta["float32"] and rng.random() < 0.4 else np.float64
        sets = int(rng.integers(0, 5)) if rng.random() < 0.25 else None
        values = []
        for kind in kinds:
            if sets is not None and rng.random() < 0.95:
                values.append(array_list(kind, sets, n, width, rng))
            elif rng.random() < 0.75:
                values.append(good_array(kind, n, width, rng))
            else:
                values.append(hostile_array(kind, n, width, rng))
        if len(kinds) > 1 and rng.random() < 0.1:  # r and an input as overlapping views of one buffer
            buffer = good_array(kinds[1], 2 * n + 2, width, rng)
            j = int(rng.integers(1, len(kinds)))
            shift = int(rng.integers(0, 3))
            values[0] = buffer[:n] if not is_bool(kinds[0]) or buffer.dtype == bool else values[0]
            values[j] = buffer[shift : shift + n]
        if sets and len(kinds) > 1 and rng.random() < 0.2:  # an output of one set as an input of another
            j = int(rng.integers(1, len(kinds)))
            if isinstance(values[0], list) and isinstance(values[j], list) and values[0] and values[j]:
                values[j][rng.integers(len(values[j]))] = values[0][rng.integers(len(values[0]))]
        for j, kind in enumerate(meta["scalars"]):
            if rng.random() < 0.7:
                value = GOOD_INTS[rng.integers(len(GOOD_INTS))] if kind == "int" else float(rng.random())
            else:
                value = SCALARS[rng.integers(len(SCALARS))]
            values.append(bounded(name, j, value))
        self.outputs = [v for kind, v in zip(kinds, values) if is_output(kind)]
        self.inputs = [v for kind, v in zip(kinds, values) if not is_output(kind)]

        # by position up to a point, by keyword after it; now and then a binding mistake
        cut = int(rng.integers(0, len(params) + 1))
        self.args = values[:cut]
        self.kwargs = dict(zip(params[cut:], values[cut:]))
        mistake = rng.integers(30)
        if mistake == 0 and self.kwargs:
            del self.kwargs[list(self.kwargs)[rng.integers(len(self.kwargs))]]
        elif mistake == 1:
            self.args.append(values[0] if values else None)
        elif mistake == 2:
            self.kwargs["unknown"] = 1
        elif mistake == 3 and self.args:
            self.kwargs[params[0]] = self.args[0]
        elif mistake == 4 and self.args:
            self.args.pop()

        self.before = {id(a): (a, bytes_of(a)) for a in self.arrays()}

    def arrays(self, only_inputs=False):
        """Every ndarray the call can reach, in lists one level deep."""
        found = []
        for v in self.inputs + ([] if only_inputs else self.outputs):
            for a in v if isinstance(v, list) else [v]:
                if isinstance(a, np.ndarray):
                    found.append(a)
        return found

    def changed(self, arrays):
        return [a for a in arrays if bytes_of(a) != self.before[id(a)][1]]

    def __repr__(self):
        return f"{self.name}(*{self.args!r}, **{self.kwargs!r})"


def bytes_of(a):
    try:
        return a.tobytes()
    except (TypeError, ValueError):
        return repr(a)


def random_context(rng):
    """set_ctx with fitting values, or hostile ones that must fail cleanly."""
    keys = ["start", "end", "groups", "flags"]
    kwargs = {}
    for key in keys:
        roll = rng.random()
        if roll < 0.5:
            limit = 2**31 if key in ("start", "end") else 2**32
            kwargs[key] = int(rng.choice([0, 1, 2, 3, 7, -3, 100, limit - 1, -limit if key in ("start", "end") else 0]))
        elif roll < 0.6:
            kwargs[key] = SCALARS[rng.integers(len(SCALARS))]
    try:
        ma_lib.set_ctx(**kwargs)
    except ALLOWED_ERRORS + (Boom,):
        pass


@pytest.mark.parametrize("name", NAMES)
def test_hostile_calls_fail_cleanly(name):
    seed = SEED ^ zlib.crc32(name.encode())
    rng = np.random.default_rng(seed)
    f = function(name)
    deadline = time.monotonic() + SECONDS
    calls = 0
    while time.monotonic() < deadline or calls < 50:
        calls += 1
        if rng.random() < 0.2:
            random_context(rng)
        call = Call(name, rng)
        where = f"seed {SEED}, call {calls}: {call!r}"
        try:
            f(*call.args, **call.kwargs)
            failed = False
        except ALLOWED_ERRORS:
            failed = True
        except Boom:
            failed = True  # an argument's own conversion error, passed through
        except BaseException as e:  # noqa: BLE001  anything else is a fault of the binding
            raise AssertionError(f"{type(e).__name__}: {e}; {where}") from e
        assert not call.changed(call.arrays(only_inputs=True)), f"an input was modified; {where}"
        if failed:
            # a list call writes the sets that succeed before it reports a failing one
            single = [a for a in call.outputs if isinstance(a, np.ndarray)]
            assert not call.changed(single), f"r was written by a failing call; {where}"
