"""The evaluation functions on Dask arrays, installed into :mod:`morvane_algo.dask`.

``morvane_algo.dask.<name>`` takes the inputs of ``morvane_algo.evaluation.<name>`` as Dask arrays of
securities x time and returns a Dask array: of the input's shape, or for ``ic`` and ``rank_ic`` one
value per time step (chunked as the inputs' time axis). Every chunk must hold whole cross-sections:
an input with several chunks along the securities is rechunked, with a ``RechunkWarning``. The result
equals the in-memory one to the bit.
"""

from __future__ import annotations

import functools
import warnings
from typing import Any, Callable

import dask.array as da
from dask.base import tokenize
import numpy as np

from . import evaluation as _evaluation
from . import panel as _panel


def _run_chunk(name: str, scalars: tuple, dtype: Any, *blocks: np.ndarray) -> np.ndarray:
    spec = _evaluation.SPECS[name]
    if spec.axis == "per_step":
        return _evaluation.compute_per_step(spec, list(blocks), scalars, dtype)
    return _panel.compute(spec, list(blocks), scalars, 0, 0, 0, dtype)


def call(dask_module: Any, spec: _panel.Spec, objs: tuple, scalars: tuple, dtype: Any = None):
    """The Dask graph of the evaluation function `spec` over the inputs `objs`."""
    arrays = dask_module.dask_inputs(spec, objs)
    for n, a in zip(spec.inputs, arrays):
        if a.shape != arrays[0].shape:
            raise ValueError("input '%s' has shape %s, but '%s' has shape %s: every input needs the panel's "
                             "shape" % (n, a.shape, spec.inputs[0], arrays[0].shape))
    per_step = spec.axis == "per_step"
    # Everything but the chunking is checked now, on empty arrays of the same types.
    empty = [np.empty(0, dtype=a.dtype) for a in arrays]
    probe = _run_chunk(spec.name, scalars, dtype, *empty)
    if dtype is not None:
        dtype = _panel._requested_type(spec, dtype)  # a plain dtype in the graph, whatever was passed
    ndim = arrays[0].ndim
    if ndim == 2:
        rechunked = [n for n, a in zip(spec.inputs, arrays) if a.numblocks[0] > 1]
        arrays = [a.rechunk({0: -1, 1: "auto"}) if a.numblocks[0] > 1 else a for a in arrays]
        if rechunked:
            warnings.warn("morvane_algo.dask.%s: rechunked %s so that every chunk holds whole cross-sections "
                          "(one chunk along the securities)" % (spec.name, ", ".join("'%s'" % n for n in rechunked)),
                          dask_module.RechunkWarning, stacklevel=3)
    chunks = arrays[0].chunks
    arrays = [a if a.chunks == chunks else a.rechunk(chunks) for a in arrays]
    fn = functools.partial(_run_chunk, spec.name, scalars, dtype)
    name = "morvane_algo-%s-%s" % (spec.name, tokenize(fn, *arrays))
    if per_step and ndim == 2:
        return da.map_blocks(fn, *arrays, drop_axis=0, chunks=(chunks[1],), dtype=probe.dtype,
                             meta=np.empty(0, dtype=probe.dtype), name=name)
    return da.map_blocks(fn, *arrays, dtype=probe.dtype, meta=np.empty((0,) * ndim, dtype=probe.dtype), name=name)


def _generate(dask_module: Any, spec: _panel.Spec) -> Callable[..., Any]:
    def caller(spec: _panel.Spec, objs: tuple, scalars: tuple, dtype: Any) -> Any:
        return call(dask_module, spec, objs, scalars, dtype)

    doc = _panel.describe(spec.name, "", "Lazily on Dask arrays (securities x time), with the keyword dtype of "
                          "morvane_algo.evaluation.%s (the example shows the eager call); see morvane_algo.dask."
                          % spec.name)
    return _panel.generate(spec, caller, dask_module.__name__, doc, windows=False, out=False)


def install(dask_module: Any) -> None:
    """Adds every evaluation function to `dask_module` (morvane_algo.dask)."""
    for name, spec in _evaluation.SPECS.items():
        setattr(dask_module, name, _generate(dask_module, spec))
        dask_module.__all__.append(name)
