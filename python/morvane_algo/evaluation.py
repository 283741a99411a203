"""Factor evaluation across the securities of each time step, for panels as researchers hold them.

``evaluation.<name>(<inputs>, <parameters>, *, dtype=None)`` takes a 2-D array with one row per
security and one column per time step (or a 1-D series, one security), or a pandas DataFrame with
one column per security and the time steps as its index (a Series, one security), and returns:

* ``cc_mean``, ``cc_demean``, ``winsorize_mad``, ``winsorize_std``, ``winsorize_quantile``: a
  result of the input's shape and kind (a frame with the same index and columns);
* ``ic``, ``rank_ic``: one value per time step, a 1-D array as long as the time axis (a Series
  indexed by the frames' index).

Every function reads the valid (not NaN) values of each time step in security order and leaves
NaN out of its statistics; the docstrings give the exact arithmetic (``morvane_algo._evaluation``
holds the flat functions, which write into ``r`` as those of ``morvane_algo`` do). Element types
and ``dtype`` are those of :mod:`morvane_algo.panel`: float32 inputs compute in float32, and
``dtype`` converts the inputs a band of time steps at a time; ``out`` takes the result as in
:mod:`morvane_algo.panel` (for ``ic`` and ``rank_ic`` a 1-D array as long as the time axis). Each
call gives the kernels its own context (the panel's securities as the groups); the process-wide
context is neither read nor changed, and every time step is computed.
"""

from __future__ import annotations

import sys
from typing import Any, Dict, List

import numpy as np

from ._native import sibling_module
from . import panel as _panel


_evaluation = sibling_module("_evaluation")

__all__: List[str] = []

SPECS: Dict[str, _panel.Spec] = {
    name: _panel.Spec(name, row, getattr(_evaluation, name)) for name, row in _evaluation._functions.items()
}


def _per_step_arrays(spec: _panel.Spec, arrays: List[Any], ftype: Any):
    """(securities, steps, call type, flat inputs per band of time steps) of a one-value-per-step call."""
    arrays = [_panel._as_array(n, a) for n, a in zip(spec.inputs, arrays)]
    decided = _panel._call_type(spec, arrays)  # also refuses the types no call takes
    shape, securities, steps = _panel._check_shapes(spec, arrays)
    ftype = decided if ftype is None else ftype
    if securities * steps == 0 or all(a.dtype == ftype for a in arrays):
        bands = [(0, steps)]
    else:  # converted a band of time steps at a time, as the panel functions do
        bands = [(lo, min(lo + w, steps))
                 for w in [max(1, _panel.BAND_BYTES // max(1, securities * ftype.itemsize))]
                 for lo in range(0, steps, w)]
    return securities, steps, ftype, arrays, bands


def compute_per_step(spec: _panel.Spec, arrays: List[Any], scalars: tuple, dtype: Any = None,
                     out: Any = None) -> np.ndarray:
    """A function with one value per time step on NumPy arrays; returns a 1-D array of the steps,
    written into `out` when given."""
    ftype = None if dtype is None else _panel._requested_type(spec, dtype)
    securities, steps, ftype, arrays, bands = _per_step_arrays(spec, arrays, ftype)
    if out is None:
        r = np.empty(steps, dtype=ftype)
    else:
        r = _panel._checked_out(spec, out, (steps,), ftype)
        if _panel._shares(r, arrays):  # computed apart first, as NumPy does with overlapping operands
            np.copyto(r, compute_per_step(spec, arrays, scalars, ftype))
            return r
    if securities * steps == 0:
        r.fill(np.nan)  # no security: no pair at any step
        return r
    for lo, hi in bands:
        band = [a[..., lo:hi] for a in arrays]
        flat = [_panel._flat_input(n, k, a, ftype) for n, k, a in zip(spec.inputs, spec.input_kinds, band)]
        # The securities of the band are the context's groups, given with the call alone.
        if spec.entry(0, 0, securities, 0, r[lo:hi], *flat, *scalars) is NotImplemented:
            raise SystemError("%s: the prepared arrays were refused" % spec.name)
    return r


def _call_per_step(spec: _panel.Spec, objs: tuple, scalars: tuple, dtype: Any, out: Any = None) -> Any:
    pd = _panel._pandas()
    if pd is not None and any(isinstance(x, (pd.DataFrame, pd.Series)) for x in objs):
        if out is not None:
            raise TypeError("%s: out= takes the result of NumPy inputs; pandas inputs give a new series" % spec.name)
        ref, ref_name = objs[0], spec.inputs[0]
        frame = isinstance(ref, pd.DataFrame)
        if not frame and not isinstance(ref, pd.Series):
            raise TypeError("pass every input as a DataFrame (or Series), or every input as an array")
        arrays = []
        for name, kind, x in zip(spec.inputs, spec.input_kinds, objs):
            if type(x) is not type(ref):
                raise TypeError("input '%s': pass every input as a %s like '%s', not %s"
                                % (name, type(ref).__name__, ref_name, type(x).__name__))
            if not x.index.equals(ref.index) or (frame and not x.columns.equals(ref.columns)):
                raise ValueError("input '%s': its index and columns differ from those of '%s'; align "
                                 "the frames first" % (name, ref_name))
            values = _panel._frame_values(pd, name, x, kind).T if frame else _panel._series_values(pd, name, x, kind)
            arrays.append(values)
        r = compute_per_step(spec, arrays, scalars, dtype)
        return pd.Series(r, index=ref.index, copy=False)
    return compute_per_step(spec, list(objs), scalars, dtype, out)


def _call_panel(spec: _panel.Spec, objs: tuple, scalars: tuple, dtype: Any, out: Any = None) -> Any:
    return _panel.call(spec, objs, scalars, 0, 0, 0, dtype, out)


def _doc(spec: _panel.Spec) -> str:
    result = ("one value per time step: a 1-D array as long as the time axis, or a Series indexed by the "
              "frame's index" if spec.axis == "per_step" else "a result of the input's shape and kind")
    return _panel.describe(spec.name, "",
                           "Takes a 2-D panel (securities x time), a 1-D series, a DataFrame (time x securities) "
                           "or a Series; returns %s (written into ``out`` when given). ``dtype``: float32 or "
                           "float64, the type the call computes in. The exact arithmetic is in the docstring of "
                           "morvane_algo._evaluation.%s; see also morvane_algo.evaluation." % (result, spec.name))


def _install() -> None:
    module = sys.modules[__name__]
    for name, spec in SPECS.items():
        caller = _call_per_step if spec.axis == "per_step" else _call_panel
        setattr(module, name, _panel.generate(spec, caller, __name__, _doc(spec), windows=False,
                                              fast=spec.axis != "per_step"))
        __all__.append(name)


_install()
