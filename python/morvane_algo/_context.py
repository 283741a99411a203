"""The package's record of the process-wide context, and the ways to change it.

The extension keeps one process-wide context and offers no way to read it back. The package
therefore remembers what it set: :func:`set_ctx` stores the values in the extension and, once
the extension has accepted them, in :data:`_record`. The :func:`context` block puts the recorded
context back afterwards. A context set by calling ``morvane_algo._algo.set_ctx`` directly
bypasses the record and is overwritten by the next such restore.

The ``panel``, ``evaluation`` and ``dask`` functions never touch this context: each call hands the
kernels a context of its own through the rows' private entries (``_functions[name]["in_context"]``).

One re-entrant lock covers every change made through the package (and the calls of Python
stand-ins for flat functions, which compute under the process-wide context).
"""

from __future__ import annotations

import contextlib
import operator
import threading
from typing import Iterator, NamedTuple, Optional

from . import _algo


class Context(NamedTuple):
    """The four fields of the process-wide context (0 everywhere is the default)."""

    start: int = 0
    end: int = 0
    groups: int = 0
    flags: int = 0


_lock = threading.RLock()
# The context in force, as far as the package knows: a list so that it is updated in place.
_record = [0, 0, 0, 0]
_algo_set_ctx = _algo.set_ctx


def set_ctx(start: Optional[int] = None, end: Optional[int] = None, groups: Optional[int] = None,
            flags: Optional[int] = None) -> None:
    """Set the process-wide context; a field given as None (or left out) keeps its value.

    Same arguments and errors as the extension's ``set_ctx``; the package also remembers the
    values, so that :func:`context` blocks and ``panel`` functions can put them back.

    ``flags``: ``SKIP_NAN`` (1) windows of the last n valid values; ``STRICT`` (2) results only
    for complete windows; ``POSITIONS`` (4) the valid values among the last n positions, a result
    wherever at least one is valid (all n with ``STRICT``, k with ``k << 32`` added). Any value is
    stored; ``SKIP_NAN`` with ``POSITIONS`` computes the NaN-skipping window.
    """
    with _lock:
        _algo_set_ctx(start, end, groups, flags)  # converts and checks every field first
        for i, value in enumerate((start, end, groups, flags)):
            if value is not None:
                _record[i] = operator.index(value)


set_ctx.__wrapped__ = _algo.set_ctx  # type: ignore[attr-defined]


def current() -> Context:
    """The context in force, as recorded by :func:`set_ctx`."""
    return Context(*_record)


@contextlib.contextmanager
def context(start: Optional[int] = None, end: Optional[int] = None, groups: Optional[int] = None,
            flags: Optional[int] = None) -> Iterator[Context]:
    """Set the process-wide context for a ``with`` block and restore the previous one after it.

    Fields left out (or None) keep their current value. The block receives the context in
    force as a :class:`Context`. The previous context comes back however the block ends; if
    the new values are refused (``OverflowError``, ``TypeError``) the block does not run and
    nothing has changed.
    """
    with _lock:
        saved = tuple(_record)
        set_ctx(start, end, groups, flags)
        entered = current()
    try:
        yield entered
    finally:
        set_ctx(*saved)
