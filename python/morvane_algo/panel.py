"""Every computing function for panels as researchers hold them: 2-D arrays and pandas frames.

``panel.<name>(<inputs>, <parameters>, *, skip_nan=False, strict=False, start=0, end=0, dtype=None)``
takes the inputs of ``morvane_algo.<name>`` without ``r`` and returns the result:

* a 2-D array is a panel, one row per security and one column per time step (any memory
  layout; it is made C-contiguous once when it is not); a 1-D array is one security's series.
  The result has the input's shape.
* a pandas DataFrame has one column per security and the time steps as its index; a Series is
  one security's series. The result is a frame (series) with the same index and columns (name).
  Several frames in one call must have equal indexes and equal columns; frames and arrays are
  not mixed in one call.
* an input named ``category`` may also give one label per security: a 1-D array with one
  element per row of the panel, or a Series indexed by the frame's columns.

Each call gives the kernels a context of its own (``groups`` from the panel's shape, ``start``
and ``end`` from the keywords, the flags from ``skip_nan``, ``strict`` and ``min_count``); the
process-wide context of ``morvane_algo.set_ctx`` is neither read nor changed, so the result never
depends on it and calls from several threads need no lock.

``out``: a NumPy array of the result's shape and type (C-contiguous, writable) to write the result
into; it is returned. One of another shape raises ValueError, of another type TypeError (results
are not cast), a non-contiguous or read-only one ValueError, as NumPy's ``out`` does. An ``out``
sharing memory with an input is written after the computation, from a new array. pandas inputs
take no ``out``.

Element types: floating inputs keep their type; the call computes in float32 when every
floating input is float32 (float16 counts as float32) and the function computes in float32,
in float64 otherwise. Integer and boolean arrays given for floating inputs are converted to the
call's type, like ``astype`` would; a call with no floating input (integers, or conditions
alone) computes in float64. Boolean inputs take
boolean arrays or integer arrays (nonzero is true). Object, string, complex, date and
extended-precision arrays raise TypeError, as do DataFrame columns that are not numeric.
Results are float arrays of the call's type, or boolean for the functions with a boolean result.

``dtype`` (float32 or float64, anything ``np.dtype`` reads as one of them) sets the call's type
instead: the inputs are converted to it and the result has it (boolean results stay boolean;
there ``dtype`` is the inputs' type, float64 only). A panel whose inputs need converting is
converted and computed a band at a time, a band of securities for time-series functions and a
band of time steps for cross-sectional ones, each input's converted band about ``BAND_BYTES``
(at least one security or time step): a float32 panel computed in float64 never has a float64
copy of itself whole, and the result is that of the whole panel converted, to the bit.

Positions a function leaves unwritten (outside the ``start``/``end`` range) hold NaN, False in
boolean results, whatever the function's own rule for them. An empty panel (no security or no time step) gives an empty result; its parameters
are still checked. Arrays of 0 or more than 2 dimensions and inputs of different shapes raise
ValueError.
"""

from __future__ import annotations

import operator
import sys
import textwrap
from typing import Any, Callable, Dict, List, Tuple

import numpy as np

from . import _algo, _panel_docs
from ._context import _algo_set_ctx, _lock, _record

__all__: List[str] = []

#: The input that may give one label per security instead of one per position.
PER_SECURITY = "category"

#: The functions that take the positions window (``min_count=``, flag 4 of the flat functions):
#: the last ``periods`` positions with their NaN left out.
POSITIONS_WINDOW = frozenset({
    "ma", "sum", "sumif", "product", "var", "stddev", "cov", "corr2", "regbeta", "regresi", "slope",
    "intercept", "corr", "zscore", "skewness", "kurtosis", "moment", "sharpe", "beta", "alpha", "hhv",
    "llv", "hhvbars", "llvbars", "min_max_diff", "quantile", "rank", "count_nans", "entropy"})
#: Flag bits of the positions window, and where its count goes in the flags.
POSITIONS = 4
MIN_COUNT_SHIFT = 32


class Spec:
    """One row of the registration table, in the form the generated functions use.

    ``entry(start, end, groups, flags, r, *inputs, *scalars)`` runs the row under the context
    given with the call and returns r, or NotImplemented when the arrays are not C-contiguous
    arrays of the types the row takes (the caller then prepares them). For a row of the
    extension's tables it is the row's own entry (``in_context``), which never reads or writes
    the process-wide context, so that calls in several threads need no lock; for a Python
    stand-in ``flat`` it sets the process-wide context around the call.
    """

    __slots__ = ("name", "flat", "entry", "inputs", "input_kinds", "scalars", "out_bool", "float32", "axis",
                 "shape_from", "all_float", "types64", "types32")

    def __init__(self, name: str, row: Dict[str, Any], flat: Any = None) -> None:
        self.name = name
        self.flat = getattr(_algo, name) if flat is None else flat
        native = row.get("in_context")
        if native is not None and (flat is None or getattr(flat, "__name__", None) == name):
            self.entry = native
        else:
            self.entry = _context_setter(self)
        params, kinds = row["params"], row["arrays"]
        self.inputs: Tuple[str, ...] = tuple(params[1:len(kinds)])
        self.input_kinds: Tuple[str, ...] = tuple(kinds[1:])
        self.scalars: Tuple[str, ...] = tuple(params[len(kinds):])
        self.out_bool = kinds[0] == "bool_out"
        self.float32 = bool(row["float32"])
        self.axis = row["axis"]
        # The panel's shape is read off the first input that must have it.
        others = [i for i, n in enumerate(self.inputs) if n != PER_SECURITY]
        self.shape_from = others[0] if others else 0
        self.all_float = bool(self.inputs) and all(k == "float_in" for k in self.input_kinds)
        # The input types a call takes as they are, in float64 and (None: not at all) float32.
        self.types64 = tuple(_F64 if k == "float_in" else _BOOL for k in self.input_kinds)
        self.types32 = (tuple(_F32 if k == "float_in" else _BOOL for k in self.input_kinds)
                        if self.float32 and "float_in" in self.input_kinds else None)


def _context_setter(spec: Spec) -> Callable[..., Any]:
    """The entry of a Python stand-in for a flat function: the process-wide context set around it."""
    def entry(start: Any, end: Any, groups: Any, flags: Any, r: np.ndarray, *args: Any) -> Any:
        n = len(spec.inputs)
        if not (r.flags.c_contiguous and r.flags.writeable) or _shares(r, args[:n]):
            return NotImplemented
        arrays = [a.reshape(-1) for a in args[:n]]
        with _lock:
            _algo_set_ctx(start, end, groups, flags)
            try:
                spec.flat(r.reshape(-1), *arrays, *args[n:])
            finally:
                _algo_set_ctx(*_record)
        return r
    return entry


_F64 = np.dtype(np.float64)
_F32 = np.dtype(np.float32)
_BOOL = np.dtype(np.bool_)
_FLOAT_KINDS = "fiub"  # what a floating input accepts: floats, integers, booleans


def _dtype_error(name: str, dtype: Any) -> TypeError:
    return TypeError("input '%s': arrays of %s are not converted; pass numbers (float, integer or "
                     "boolean)" % (name, dtype))


def _as_array(name: str, x: Any) -> np.ndarray:
    if type(x) is not np.ndarray:
        x = np.asarray(x)
    if x.ndim not in (1, 2):
        raise ValueError("input '%s': expected a 1-D series or a 2-D panel (securities x time), got %d "
                         "dimensions" % (name, x.ndim))
    return x


def _decide_type(spec: Spec, arrays: List[np.ndarray]) -> np.dtype:
    wide = False
    floating = False
    for name, kind, a in zip(spec.inputs, spec.input_kinds, arrays):
        if kind != "float_in":
            continue
        dt = a.dtype
        if dt.kind == "f":
            if dt.itemsize > 8:
                raise _dtype_error(name, dt)
            floating = True
            wide = wide or dt.itemsize == 8
        elif dt.kind not in _FLOAT_KINDS:
            raise _dtype_error(name, dt)
    if spec.float32 and floating and not wide:
        return np.dtype(np.float32)
    return np.dtype(np.float64)


_type_cache: Dict[tuple, np.dtype] = {}


def _call_type(spec: Spec, arrays: List[np.ndarray]) -> np.dtype:
    """float32 or float64: the element type the call computes in."""
    key = (spec, tuple([a.dtype for a in arrays]))
    ftype = _type_cache.get(key)
    if ftype is None:
        ftype = _type_cache[key] = _decide_type(spec, arrays)
    return ftype


def _flat_input(name: str, kind: str, a: np.ndarray, ftype: np.dtype) -> np.ndarray:
    if kind == "float_in":
        # contiguous and aligned: arrays a Dask worker received may sit at any byte offset
        a = np.require(a, dtype=ftype, requirements=("C", "A"))
    elif a.dtype.kind == "b":
        a = np.ascontiguousarray(a)
    elif a.dtype.kind in "iu":
        a = a != 0
    else:
        raise TypeError("input '%s' is a condition: pass a boolean array (or integers, nonzero "
                        "being true), not %s" % (name, a.dtype))
    return a.reshape(-1) if a.ndim == 2 else a


SPECS: Dict[str, Spec] = {name: Spec(name, row) for name, row in _algo._functions.items()}

_REQUESTABLE = {"d": _F64, "f": _F32}  # by type character, whatever the byte order

#: Bytes of one input's converted copy in a band of a call with ``dtype`` (see the module's doc).
BAND_BYTES = 4 << 20


def _requested_type(spec: Spec, dtype: Any) -> np.dtype:
    """float32 or float64 (native order): the type a ``dtype`` argument asks the call to compute in."""
    try:
        asked = np.dtype(dtype)
    except TypeError:
        raise TypeError("%s: dtype=%r is not an element type; pass float32 or float64"
                        % (spec.name, dtype)) from None
    ftype = _REQUESTABLE.get(asked.char)
    if ftype is None:
        raise TypeError("%s: dtype=%s is not a type it computes in; pass float32 or float64"
                        % (spec.name, asked))
    if ftype is _F32 and not spec.float32:
        raise TypeError("%s: dtype=float32 is not available, it computes in float64 only" % spec.name)
    return ftype


def _check_shapes(spec: Spec, arrays: List[np.ndarray]) -> Tuple[tuple, int, int]:
    """(shape, securities, time steps) of the panel; every input has its shape or is one label
    per security."""
    shape = arrays[spec.shape_from].shape
    securities = shape[0] if len(shape) == 2 else 1
    for name, a in zip(spec.inputs, arrays):
        if a.shape != shape and not (name == PER_SECURITY and a.ndim == 1 and a.shape[0] == securities):
            raise ValueError("input '%s' has shape %s, but '%s' has shape %s: every input needs "
                             "the panel's shape" % (name, a.shape, spec.inputs[spec.shape_from], shape))
    return shape, securities, shape[-1]


def _prepare(spec: Spec, arrays: List[Any], ftype: Any = None):
    """(shape, call type, flat inputs) of a call; any conversion and every check. `ftype` set
    is the call's type in place of the one the inputs give."""
    arrays = [_as_array(n, a) for n, a in zip(spec.inputs, arrays)]
    decided = _call_type(spec, arrays)  # also refuses the types no call takes
    shape, securities, steps = _check_shapes(spec, arrays)
    if ftype is None:
        ftype = decided
    flat = []
    for name, kind, a in zip(spec.inputs, spec.input_kinds, arrays):
        if a.shape != shape:
            a = np.repeat(a, steps)  # one label per security, repeated over its time steps
        flat.append(_flat_input(name, kind, a, ftype))
    return shape, ftype, flat


def _ready_type(spec: Spec, arrays: Any) -> Any:
    """The call's type when the inputs are arrays of one shape (1-D or 2-D) and of the types the
    call takes as they are; else None (the inputs need preparing)."""
    ref = arrays[spec.shape_from]
    if type(ref) is not np.ndarray:
        return None
    shape = ref.shape
    if not 0 < len(shape) < 3:
        return None
    types = spec.types64
    if spec.types32 is not None and ref.dtype is _F32:
        types = spec.types32
    for a, t in zip(arrays, types):
        if type(a) is not np.ndarray or a.dtype is not t or a.shape != shape:
            return None
    return _F32 if types is spec.types32 else _F64


def _out_error(spec: Spec, out: Any, shape: tuple, out_type: np.dtype) -> Any:
    """The error of an ``out`` that cannot take the result, or None."""
    if not isinstance(out, np.ndarray):
        return TypeError("%s: out must be a NumPy array, not %s" % (spec.name, type(out).__name__))
    if out.shape != shape:
        return ValueError("%s: out has shape %s, but the result has shape %s" % (spec.name, out.shape, shape))
    if out.dtype != out_type or not out.dtype.isnative:
        return TypeError("%s: out has dtype %s, but the result is %s; results are not cast"
                         % (spec.name, out.dtype, out_type))
    if not out.flags.c_contiguous:
        return ValueError("%s: out must be C-contiguous (a panel's rows one after the other), and this one is "
                          "not" % spec.name)
    if not out.flags.writeable:
        return ValueError("%s: out is read-only" % spec.name)
    if not out.flags.aligned:
        return ValueError("%s: out is not aligned to its element size" % spec.name)
    return None


def _checked_out(spec: Spec, out: Any, shape: tuple, out_type: np.dtype) -> np.ndarray:
    error = _out_error(spec, out, shape, out_type)
    if error is not None:
        raise error
    return out


def _shares(out: np.ndarray, arrays: List[Any]) -> bool:
    return any(isinstance(a, np.ndarray) and np.may_share_memory(out, a) for a in arrays)


def _compute_ready(spec: Spec, arrays: Any, ftype: np.dtype, scalars: tuple, flags: int, start: Any, end: Any,
                   out: Any) -> Any:
    """The call on inputs `_ready_type` accepted; NotImplemented when they or `out` need preparing."""
    shape = arrays[spec.shape_from].shape
    out_type = _BOOL if spec.out_bool else ftype
    whole = start == 0 and end == 0
    if out is None:
        r = np.empty(shape, out_type) if whole else np.full(shape, False if spec.out_bool else np.nan, out_type)
    else:
        if _out_error(spec, out, shape, out_type) is not None or _shares(out, arrays):
            return NotImplemented
        r = out
        if not whole:
            _check_parameters(spec, ftype, scalars, flags, start, end)  # before out is touched
            r.fill(False if spec.out_bool else np.nan)
    return spec.entry(start, end, shape[0] if len(shape) == 2 else 1, flags, r, *arrays, *scalars)


def compute(spec: Spec, arrays: Any, scalars: tuple, flags: int,
            start: Any, end: Any, dtype: Any = None, out: Any = None) -> np.ndarray:
    """The function on NumPy arrays in panel layout; returns the result with the panel's shape,
    written into `out` when given."""
    if dtype is None:
        ftype = _ready_type(spec, arrays)
        if ftype is not None:
            r = _compute_ready(spec, arrays, ftype, scalars, flags, start, end, out)
            if r is not NotImplemented:
                return r
    return _compute_prepared(spec, list(arrays), scalars, flags, start, end, dtype, out)


def _compute_prepared(spec: Spec, arrays: List[Any], scalars: tuple, flags: int, start: Any, end: Any,
                      dtype: Any, out: Any) -> np.ndarray:
    """`compute` for inputs that need converting or copying, and for ``out`` of any kind."""
    ftype = None if dtype is None else _requested_type(spec, dtype)
    if out is not None:
        arrays = [_as_array(n, a) for n, a in zip(spec.inputs, arrays)]
        decided = _call_type(spec, arrays)  # also refuses the types no call takes
        shape = _check_shapes(spec, arrays)[0]
        out_type = _BOOL if spec.out_bool else (decided if ftype is None else ftype)
        _checked_out(spec, out, shape, out_type)
        if _shares(out, arrays):
            # The kernels read their inputs while they write: an input sharing memory with `out`
            # is computed into a new array first, as NumPy does with overlapping operands.
            r = _compute_prepared(spec, arrays, scalars, flags, start, end, dtype, None)
            np.copyto(out, r)
            return out
    if ftype is not None:
        return _compute_as(spec, arrays, scalars, flags, start, end, ftype, out)
    shape, ftype, flat = _prepare(spec, arrays)
    return _run(spec, shape, ftype, flat, scalars, flags, start, end, out)


def _check_parameters(spec: Spec, ftype: np.dtype, scalars: tuple, flags: int, start: Any, end: Any) -> None:
    """Raises what the call would raise for its parameters, start and end: a call on one position."""
    dummy = [np.zeros(1, dtype=ftype if kind == "float_in" else _BOOL) for kind in spec.input_kinds]
    spec.entry(start, end, 1, flags, np.zeros(1, dtype=_BOOL if spec.out_bool else ftype), *dummy, *scalars)


def _run(spec: Spec, shape: tuple, ftype: np.dtype, flat: List[np.ndarray], scalars: tuple, flags: int, start: Any,
         end: Any, r: Any = None) -> np.ndarray:
    """The flat call over prepared inputs, into `r` (C-contiguous, of the result's type) or a new
    array; positions the call leaves unwritten hold NaN (False)."""
    securities = shape[0] if len(shape) == 2 else 1
    if start is None:
        start = 0
    if end is None:
        end = 0
    out_type = _BOOL if spec.out_bool else ftype
    size = flat[0].shape[0] if flat else 0
    if r is None:
        if start == 0 and end == 0:
            r = np.empty(shape, dtype=out_type)  # every function writes every position of the whole range
        else:
            r = np.full(shape, False if spec.out_bool else np.nan, dtype=out_type)
    elif size and (start != 0 or end != 0):
        _check_parameters(spec, ftype, scalars, flags, start, end)  # before the caller's r is touched
        r.fill(False if spec.out_bool else np.nan)
    if size == 0:
        _check_parameters(spec, ftype, scalars, flags, start, end)
        return r
    done = spec.entry(start, end, securities, flags, r, *flat, *scalars)
    if done is NotImplemented:  # prepared inputs are C-contiguous arrays of the call's types
        raise SystemError("%s: the prepared arrays were refused" % spec.name)
    return r


def _position_range(length: int, start: int, end: int) -> Tuple[int, int]:
    """(s, e): the positions of a series of `length` time steps a call with start and end computes."""
    if length == 0:
        return 0, 0

    def signed32(v: int) -> int:
        v &= 0xFFFFFFFF
        return v - (1 << 32) if v >= 1 << 31 else v

    if start == 0:
        s = 0
    elif start > 0:
        s = min(start, length - 1)
    else:
        s = max(signed32(length + start), 0)
    if end == 0:
        e = length
    elif end > 0:
        e = min(end, length)
    else:
        e = max(signed32(length + end), 0)
    return s, e


def _chunk_range(s: int, e: int, lo: int, hi: int) -> Tuple[int, int]:
    """start and end that compute exactly positions s <= i < e of the time steps lo <= i < hi."""
    n = hi - lo
    cs, ce = max(s - lo, 0), min(e - lo, n)
    if n == 0 or (cs == 0 and ce == n):
        return 0, 0
    if cs >= ce:
        return 0, -n  # nothing
    return cs, (ce if ce < n else 0)


def _compute_as(spec: Spec, arrays: List[Any], scalars: tuple, flags: int, start: Any,
                end: Any, ftype: np.dtype, out: Any = None) -> np.ndarray:
    """The call computed in `ftype`, into `out` (checked) or a new array; inputs of another type
    are converted a band at a time."""
    arrays = [_as_array(n, a) for n, a in zip(spec.inputs, arrays)]
    _call_type(spec, arrays)  # refuses the types no call takes
    shape, securities, steps = _check_shapes(spec, arrays)
    converted = [a.dtype != ftype for a, kind in zip(arrays, spec.input_kinds) if kind == "float_in"]
    if not any(converted) or securities * steps == 0:
        shape, ftype, flat = _prepare(spec, arrays, ftype)
        return _run(spec, shape, ftype, flat, scalars, flags, start, end, out)

    # Every parameter, start and end checked before any work, as on an empty panel.
    _run(spec, (0,), ftype, [np.empty(0, dtype=ftype if k == "float_in" else np.bool_) for k in spec.input_kinds],
         scalars, flags, start, end)
    out_type = np.dtype(np.bool_) if spec.out_bool else ftype
    itemsize = ftype.itemsize
    per_security = [a.shape != shape for a in arrays]
    if spec.axis != "cross_section":
        # Securities are independent: a band of rows is computed as the whole panel would be.
        r = np.empty(shape, dtype=out_type) if out is None else out
        if len(shape) == 1:
            bands = [(0, 1)]
        else:
            rows = max(1, BAND_BYTES // max(1, steps * itemsize))
            bands = [(lo, min(lo + rows, securities)) for lo in range(0, securities, rows)]
        for lo, hi in bands:
            band = [a if len(shape) == 1 else a[lo:hi] for a in arrays]
            band_shape, _, flat = _prepare(spec, band, ftype)
            _run(spec, band_shape, ftype, flat, scalars, flags, start, end,
                 r if len(shape) == 1 else r[lo:hi])
        return r
    # Time steps are independent: each band of columns is told the part of the range it holds
    # (a kernel that computes every cross-section whatever the range ignores it, as it ignores
    # the whole call's), and every band is computed, in range or not, as the whole call would.
    # One security is one band, like a time series: alone, some kernels read the range their
    # own way (neutralize writes up to its end from the first position).
    s, e = _position_range(steps, operator.index(0 if start is None else start),
                           operator.index(0 if end is None else end))
    r = np.empty(shape, dtype=out_type) if out is None else out
    width = max(1, BAND_BYTES // max(1, securities * itemsize)) if securities > 1 else steps
    for lo in range(0, steps, width):
        hi = min(lo + width, steps)
        band = [a if one else a[..., lo:hi] for a, one in zip(arrays, per_security)]
        band_shape, _, flat = _prepare(spec, band, ftype)
        band_start, band_end = _chunk_range(s, e, lo, hi)
        r[..., lo:hi] = _run(spec, band_shape, ftype, flat, scalars, flags, band_start, band_end)
    return r


# ---------------------------------------------------------------- pandas


def _pandas():
    return sys.modules.get("pandas")


def _frame_values(pd: Any, name: str, frame: Any, kind: str) -> np.ndarray:
    """A DataFrame's values as (time x securities); a view when its columns share one dtype."""
    column_types = frame.dtypes
    dtypes = list(set(column_types))  # a frame of thousands of columns has a type or two
    api = pd.api.types
    refused = [dt for dt in dtypes if not (api.is_numeric_dtype(dt) or api.is_bool_dtype(dt))]
    if refused:
        bad = [str(c) for c, dt in column_types.items() if dt in refused]
        raise TypeError("input '%s': columns %s are not numeric" % (name, ", ".join(bad)))
    if all(isinstance(dt, np.dtype) for dt in dtypes):
        target = np.result_type(*dtypes) if dtypes else np.dtype(np.float64)
        return frame.to_numpy(dtype=target)
    # pandas' nullable types: missing values become NaN
    if kind == "bool_in":
        return frame.to_numpy(dtype=np.bool_)
    return frame.to_numpy(dtype=np.float64, na_value=np.nan)


def _series_values(pd: Any, name: str, s: Any, kind: str) -> np.ndarray:
    api = pd.api.types
    if not (api.is_numeric_dtype(s.dtype) or api.is_bool_dtype(s.dtype)):
        raise TypeError("input '%s': a series of %s is not numeric" % (name, s.dtype))
    if isinstance(s.dtype, np.dtype):
        return s.to_numpy()
    if kind == "bool_in":
        return s.to_numpy(dtype=np.bool_)
    return s.to_numpy(dtype=np.float64, na_value=np.nan)


def _compute_pandas(pd: Any, spec: Spec, objs: tuple, scalars: tuple, flags: int,
                    start: Any, end: Any, dtype: Any) -> Any:
    ref = objs[spec.shape_from]
    ref_name = spec.inputs[spec.shape_from]
    frame = isinstance(ref, pd.DataFrame)
    if not frame and not isinstance(ref, pd.Series):
        raise TypeError("pass every input as a DataFrame (or Series), or every input as an array")
    arrays = []
    for name, kind, x in zip(spec.inputs, spec.input_kinds, objs):
        if isinstance(x, pd.DataFrame) and frame:
            if not (x.index.equals(ref.index) and x.columns.equals(ref.columns)):
                raise ValueError("input '%s': its index and columns differ from those of '%s'; align "
                                 "the frames first" % (name, ref_name))
            arrays.append(_frame_values(pd, name, x, kind).T)
        elif isinstance(x, pd.Series) and not frame:
            if not x.index.equals(ref.index):
                raise ValueError("input '%s': its index differs from that of '%s'; align the series "
                                 "first" % (name, ref_name))
            arrays.append(_series_values(pd, name, x, kind))
        elif isinstance(x, pd.Series) and frame and name == PER_SECURITY:
            if not x.index.equals(ref.columns):
                raise ValueError("input '%s': one label per security must be indexed by the columns "
                                 "of '%s'" % (name, ref_name))
            arrays.append(_series_values(pd, name, x, kind))
        else:
            raise TypeError("input '%s': pass every input as a %s like '%s', not %s"
                            % (name, type(ref).__name__, ref_name, type(x).__name__))
    r = compute(spec, arrays, scalars, flags, start, end, dtype)
    if frame:
        return pd.DataFrame(r.T, index=ref.index, columns=ref.columns, copy=False)
    return pd.Series(r, index=ref.index, name=ref.name, copy=False)


def call(spec: Spec, objs: tuple, scalars: tuple, flags: int, start: Any,
         end: Any, dtype: Any = None, out: Any = None) -> Any:
    """The panel function `spec` on NumPy or pandas inputs."""
    if dtype is None:
        ftype = _ready_type(spec, objs)
        if ftype is not None:  # the usual call: no pandas object, nothing to prepare
            r = _compute_ready(spec, objs, ftype, scalars, flags, start, end, out)
            if r is not NotImplemented:
                return r
            return _compute_prepared(spec, list(objs), scalars, flags, start, end, dtype, out)
    for x in objs:
        if type(x) is not np.ndarray:
            pd = _pandas()
            if pd is not None and any(isinstance(y, (pd.DataFrame, pd.Series)) for y in objs):
                if out is not None:
                    raise TypeError("%s: out= takes the result of NumPy inputs; pandas inputs give a new frame"
                                    % spec.name)
                return _compute_pandas(pd, spec, objs, scalars, flags, start, end, dtype)
            break
    return _compute_prepared(spec, list(objs), scalars, flags, start, end, dtype, out)


# ---------------------------------------------------------------- generated functions


#: The keywords every generated function takes after its inputs and parameters.
KEYWORDS = ("skip_nan", "strict", "start", "end", "dtype", "min_count", "out")


def positions_flags(spec: Spec, skip_nan: Any, strict: Any, min_count: Any, scalars: tuple) -> int:
    """The flags of a call with ``min_count`` given: the positions window with that count."""
    if skip_nan or strict:
        raise ValueError("min_count asks for the window of the last periods positions with their NaN left out; "
                         "skip_nan (the last periods valid values) and strict (complete windows only) ask for "
                         "other windows: pass one of them")
    k = operator.index(min_count)
    periods = scalars[spec.scalars.index("periods")]
    if not 1 <= k <= periods:
        raise ValueError("min_count must be from 1 to periods (%d), not %d" % (periods, k))
    if k >> (64 - MIN_COUNT_SHIFT):
        raise ValueError("min_count must be below 2**%d, not %d" % (64 - MIN_COUNT_SHIFT, k))
    return POSITIONS | (k << MIN_COUNT_SHIFT)


def _tuple_source(names: Tuple[str, ...]) -> str:
    return "(" + "".join(n + ", " for n in names) + ")"


def _fast_path(spec: Spec, windows: bool) -> str:
    """Source lines that run the usual call straight through the row's entry: every input an
    array of one shape (1-D or 2-D) and of a type the row takes as it is, and no ``dtype``.
    Anything else, and whatever the entry refuses (NotImplemented), goes on to the caller."""
    ref = spec.inputs[spec.shape_from]
    floating = [n for n, k in zip(spec.inputs, spec.input_kinds) if k == "float_in"]
    if ref in floating:
        types = "_t is _F64 or _t is _F32" if spec.float32 else "_t is _F64"
        result = "_BOOL" if spec.out_bool else "_t"
    else:  # conditions alone: the call computes in float64
        types, result = "_t is _BOOL", "_BOOL" if spec.out_bool else "_F64"
    same = "".join(" and type({0}) is _ndarray and {0}.dtype is {1} and {0}.shape == _shape"
                   .format(n, "_t" if k == "float_in" and ref in floating else "_BOOL" if k == "bool_in" else "_F64")
                   for n, k in zip(spec.inputs, spec.input_kinds) if n != ref)
    start, end = ("start", "end") if windows else ("0", "0")
    whole = "start == 0 and end == 0" if windows else "True"
    fill = "False" if spec.out_bool else "_nan"
    args = "".join(", " + n for n in spec.inputs + spec.scalars)
    return (
        "    if dtype is None and type({ref}) is _ndarray:\n"
        "        _t = {ref}.dtype\n"
        "        _shape = {ref}.shape\n"
        "        if ({types}) and 0 < len(_shape) < 3{same}:\n"
        "            if out is None:\n"
        "                _r = _empty(_shape, {result}) if {whole} else _full(_shape, {fill}, {result})\n"
        "            elif {whole} and type(out) is _ndarray and out.shape == _shape and out.dtype is {result}:\n"
        "                _r = out  # the entry refuses it if it cannot take the result\n"
        "            else:\n"
        "                _r = None\n"
        "            if _r is not None:\n"
        "                _r = _entry({start}, {end}, _shape[0] if len(_shape) == 2 else 1, {flags}, _r{args})\n"
        "                if _r is not NotImplemented:\n"
        "                    return _r\n"
    ).format(ref=ref, types=types, same=same, result=result, whole=whole, fill=fill, start=start, end=end,
             flags="flags" if windows else "0", args=args)


def generate(spec: Spec, caller: Callable[..., Any], module: str, doc: str, windows: bool = True,
             out: bool = True, fast: bool = False) -> Callable[..., Any]:
    """A function named after `spec` with its inputs and parameters as its own parameters.

    It passes them on to ``caller(spec, inputs, parameters, flags, start, end, dtype, out)``, the
    flags made from ``skip_nan``, ``strict`` and, for a function with the positions window,
    ``min_count``; without `windows`, a function of every position takes ``dtype`` (and ``out``)
    alone and passes on ``caller(spec, inputs, parameters, dtype, out)``. Without `out` (lazy
    results) the function takes no ``out`` and the caller is not given one. With `fast` (an eager
    caller whose result has the inputs' shape), the usual call runs the row's entry itself and
    the caller sees only the rest.
    """
    for n in spec.inputs + spec.scalars:
        if not n.isidentifier() or n in KEYWORDS or n.startswith("_"):
            raise ValueError("parameter name %r of %s cannot be a Python parameter" % (n, spec.name))
    params = ", ".join(spec.inputs + spec.scalars)
    out_param, out_arg = (", out=None", ", out") if out else ("", "")
    inputs, scalars = _tuple_source(spec.inputs), _tuple_source(spec.scalars)
    if not windows:
        head = "def %s(%s, *, dtype=None%s):\n" % (spec.name, params, out_param)
        flags = ""
        tail = "    return _caller(_spec, %s, %s, dtype%s)\n" % (inputs, scalars, out_arg)
    else:
        head = ("def %s(%s, *, skip_nan=False, strict=False%s, start=0, end=0, dtype=None%s):\n"
                % (spec.name, params, ", min_count=None" if spec.name in POSITIONS_WINDOW else "", out_param))
        if spec.name in POSITIONS_WINDOW:
            flags = ("    flags = ((1 if skip_nan else 0) | (2 if strict else 0) if min_count is None\n"
                     "             else _positions_flags(_spec, skip_nan, strict, min_count, %s))\n" % scalars)
        else:
            flags = "    flags = (1 if skip_nan else 0) | (2 if strict else 0)\n"
        tail = "    return _caller(_spec, %s, %s, flags, start, end, dtype%s)\n" % (inputs, scalars, out_arg)
    source = head + flags + (_fast_path(spec, windows) if fast and out and spec.inputs else "") + tail
    namespace: Dict[str, Any] = {"_caller": caller, "_spec": spec, "_positions_flags": positions_flags,
                                 "_entry": spec.entry, "_ndarray": np.ndarray, "_empty": np.empty, "_full": np.full,
                                 "_nan": np.nan, "_F64": _F64, "_F32": _F32, "_BOOL": _BOOL}
    exec(compile(source, "<%s.%s>" % (module, spec.name), "exec"), namespace)
    fn = namespace[spec.name]
    fn.__module__ = module
    fn.__qualname__ = spec.name
    fn.__doc__ = doc
    return fn


def describe(name: str, summary: str, trailer: str) -> str:
    """The docstring of the generated function `name`: `summary`, every section of its entry in the
    documentation table (``_panel_docs.DOCS``), then `trailer`. A function without an entry gets
    `summary` and `trailer` alone (a test requires an entry for every function of the tables)."""
    entry = _panel_docs.DOCS.get(name)
    parts = [summary] if summary else []
    if entry is not None:
        for key, heading in _panel_docs.SECTIONS:
            if key == "example":
                setup, call_text, result = entry[key]
                lines = [">>> " + setup, ">>> " + call_text] + result.split("\n")
                parts.append(heading + ":\n\n" + "\n".join("    " + line for line in lines))
            else:
                parts.append(textwrap.fill("%s: %s" % (heading, entry[key]), width=92, subsequent_indent="    "))
    parts.append(textwrap.fill(trailer, width=92))
    return "\n\n".join(parts)


def _doc(spec: Spec) -> str:
    summary = (spec.flat.__doc__ or "").strip().split("\n\n")[0]
    axis = ("each time step across the securities" if spec.axis == "cross_section"
            else "each security's series")
    return describe(spec.name, summary,
                    "Computed over %s of a 2-D panel (securities x time), a 1-D series, a DataFrame (time x "
                    "securities) or a Series; returns the result (written into ``out`` when given). The keywords "
                    "are those of the morvane_algo.panel module; see also morvane_algo.%s." % (axis, spec.name))


def _install() -> None:
    module = sys.modules[__name__]
    for name, spec in SPECS.items():
        setattr(module, name, generate(spec, call, __name__, _doc(spec), fast=True))
        __all__.append(name)


_install()
