"""Every computing function, lazily, on Dask arrays of securities x time (the ``dask`` extra).

``morvane_algo.dask.<name>`` takes the same inputs and keywords as ``morvane_algo.panel.<name>``,
as Dask arrays (NumPy arrays are taken as one chunk), and returns a Dask array of the result.
Each chunk is computed by the panel function, so every chunk must hold what its function reads:

* time-series functions need whole securities: one chunk along the time axis (any chunking
  along the securities);
* cross-sectional and group functions need whole cross-sections: one chunk along the
  securities (any chunking along time). The functions of :mod:`morvane_algo.evaluation` are
  here too, with its keyword ``dtype`` alone; ``ic`` and ``rank_ic`` give one value per time step.

An input chunked otherwise is rechunked along that axis, with a :class:`RechunkWarning` that
says which input and why. Inputs chunked differently along the other axis are brought to common
chunks. The result equals the in-memory one to the bit.

Parameters, element types, ``start``/``end`` and the keywords are checked when the call is
made, not when the result is computed. ``dtype`` is passed on to each chunk's panel call, which
converts the chunk a band at a time. pandas objects are not taken here; pass Dask arrays.
"""

from __future__ import annotations

import functools
import operator
import sys
import warnings
from typing import Any, List

import dask.array as da
from dask.base import tokenize
import numpy as np

from . import panel as _panel

__all__: List[str] = ["RechunkWarning"]


class RechunkWarning(UserWarning):
    """An input was rechunked so that every chunk holds what its function reads."""


# How a cross-sectional call's range of time steps is shared among time chunks: the panel's own
# banding uses the same rule.
_position_range = _panel._position_range
_chunk_range = _panel._chunk_range


def _run_chunk(name: str, scalars: tuple, flags: int, start: int, end: int, dtype: Any,
               time_range, *blocks: np.ndarray, block_info=None) -> np.ndarray:
    spec = _panel.SPECS[name]
    if time_range is not None:
        lo, hi = block_info[None]["array-location"][-1]
        start, end = _chunk_range(time_range[0], time_range[1], lo, hi)
    return _panel.compute(spec, list(blocks), scalars, flags, start, end, dtype)


def _as_dask(name: str, x: Any):
    if isinstance(x, da.Array):
        return x
    pd = sys.modules.get("pandas")
    if pd is not None and isinstance(x, (pd.DataFrame, pd.Series)):
        raise TypeError("input '%s': morvane_algo.dask takes Dask or NumPy arrays of securities x time, "
                        "not %s; use morvane_algo.panel for pandas objects" % (name, type(x).__name__))
    return da.from_array(np.asarray(x), chunks=-1)


def dask_inputs(spec: _panel.Spec, objs: tuple) -> list:
    """The inputs as Dask arrays of one or two dimensions and chunks of known sizes."""
    arrays = [_as_dask(n, x) for n, x in zip(spec.inputs, objs)]
    for n, a in zip(spec.inputs, arrays):
        if a.ndim not in (1, 2):
            raise ValueError("input '%s': expected a 1-D series or a 2-D panel (securities x time), got "
                             "%d dimensions" % (n, a.ndim))
        if any(np.isnan(c) for c in a.shape):
            raise ValueError("input '%s' has chunks of unknown size; call compute_chunk_sizes() first" % n)
    return arrays


def call(spec: _panel.Spec, objs: tuple, scalars: tuple, flags: int, start: Any,
         end: Any, dtype: Any = None, out: Any = None):
    """The Dask graph of the function `spec` over the inputs `objs`."""
    if out is not None:
        raise TypeError("%s: a lazy result is a new Dask array; out= is not taken" % spec.name)
    arrays = dask_inputs(spec, objs)
    ref_name = spec.inputs[spec.shape_from]
    shape = arrays[spec.shape_from].shape
    ndim = len(shape)
    securities = shape[0] if ndim == 2 else 1

    # Everything but the chunking is checked now, on empty arrays of the same types.
    probe = _panel.compute(spec, [np.empty(0, dtype=a.dtype) for a in arrays], scalars, flags,
                           start, end, dtype)
    start = 0 if start is None else operator.index(start)
    end = 0 if end is None else operator.index(end)
    out_type = probe.dtype
    if dtype is not None:
        dtype = _panel._requested_type(spec, dtype)  # a plain dtype in the graph, whatever was passed

    cross = spec.axis == "cross_section"
    whole_axis = 0 if cross else ndim - 1  # the axis a chunk must hold entirely
    if ndim == 1 and cross and start == 0 and end == 0:
        # One security: every chunk holds whole cross-sections. With start or end the series goes
        # whole, as they count from its first step and a one-security rule may read them its own
        # way (neutralize's writes every step up to the end).
        whole_axis = None
    rechunked = []
    for i, (n, a) in enumerate(zip(spec.inputs, arrays)):
        if a.shape != shape:
            if n == _panel.PER_SECURITY and a.ndim == 1 and a.shape[0] == securities:
                a = a.rechunk(-1)  # one label per security: a small column, broadcast over time
                a = da.broadcast_to(a[:, None] if ndim == 2 else a, shape)
                arrays[i] = a
            else:
                raise ValueError("input '%s' has shape %s, but '%s' has shape %s: every input needs "
                                 "the panel's shape" % (n, a.shape, ref_name, shape))
        if whole_axis is not None and a.numblocks[whole_axis] > 1:
            # the other axis re-cut to chunks of Dask's usual size, which the merge would exceed
            arrays[i] = a.rechunk({whole_axis: -1, 1 - whole_axis: "auto"} if ndim == 2 else -1)
            rechunked.append(n)
    if rechunked:
        what = ("the whole series (one security, with start or end)" if cross and ndim == 1
                else "whole cross-sections (one chunk along the securities)" if cross
                else "whole securities (one chunk along the time axis)")
        warnings.warn("morvane_algo.dask.%s: rechunked %s so that every chunk holds %s"
                      % (spec.name, ", ".join("'%s'" % n for n in rechunked), what),
                      RechunkWarning, stacklevel=3)

    # Common chunks along the other axis: those of the input that gives the panel its shape.
    chunks = arrays[spec.shape_from].chunks
    arrays = [a if a.chunks == chunks else a.rechunk(chunks) for a in arrays]

    time_range = None
    if cross and (start != 0 or end != 0):
        time_range = _position_range(shape[-1], start, end)
    fn = functools.partial(_run_chunk, spec.name, scalars, flags, start, end, dtype, time_range)
    return da.map_blocks(fn, *arrays, dtype=out_type, meta=np.empty((0,) * ndim, dtype=out_type),
                         name="morvane_algo-%s-%s" % (spec.name, tokenize(fn, *arrays)))


def _install() -> None:
    module = sys.modules[__name__]
    for name, spec in _panel.SPECS.items():
        doc = _panel.describe(name, (spec.flat.__doc__ or "").strip().split("\n\n")[0],
                              "Lazily on Dask arrays (securities x time), with the keywords of "
                              "morvane_algo.panel.%s except out (the example shows the eager panel call); see "
                              "morvane_algo.dask." % name)
        setattr(module, name, _panel.generate(spec, call, __name__, doc, out=False))
        __all__.append(name)


_install()

# The evaluation functions (morvane_algo.evaluation), with one chunk along the securities.
from ._dask_evaluation import install as _install_evaluation  # noqa: E402

_install_evaluation(sys.modules[__name__])
