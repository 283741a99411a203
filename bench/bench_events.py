"""Benchmark of the event series (ref, count, count_nans, backfill, scan_add, scan_mul, barslast,
barssince and the crossing signals) against NumPy and bottleneck, on the shared panel; see
``harness.py``.

    python bench/bench_events.py --quick
"""

from __future__ import annotations

import sys

import numpy as np

import harness

WINDOWS = (20, 250)


def _shift_into(out2d, x2d, n):
    """NumPy's lag: a slice copied into a preallocated array, NaN in front."""
    def run():
        out2d[:, n:] = x2d[:, :-n]
        out2d[:, :n] = np.nan
    return run


def _rolling_count_numpy(out2d, marks2d, n):
    """Count of the marked positions over the last n, cut at the row start, by a running sum."""
    def run():
        c = np.cumsum(marks2d, axis=1, dtype=np.int64)
        out2d[:, :n] = c[:, :n]
        np.subtract(c[:, n:], c[:, :-n], out=out2d[:, n:], casting="unsafe")
    return run


def _same(a, b):
    np.testing.assert_array_equal(a, b)


def cases(data):
    import bottleneck as bn

    import morvane_algo as algo

    x, x2d = data.x, data.x2d
    shape = x2d.shape
    r = data.out()
    r2d = r.reshape(shape)
    peer_out = data.out().reshape(shape)
    floor = data.floor(r, x)

    for n in WINDOWS:
        yield harness.Case(
            function="ref", label="n=%d" % n, run=lambda n=n: algo.ref(r, x, n),
            peers={"numpy slice": _shift_into(peer_out, x2d, n)}, floor=floor,
            check=lambda n=n: (_shift_into(peer_out, x2d, n)(), _same(r2d, peer_out)),
        )

    yield harness.Case(
        function="backfill", label="", run=lambda: algo.backfill(r, x),
        peers={"bottleneck push": lambda: bn.push(x2d, axis=1)}, floor=floor,
        check=lambda: _same(r2d, bn.push(x2d, axis=1)),
    )

    always = np.ones(x.size, dtype=bool)
    yield harness.Case(
        function="scan_add", label="condition true", run=lambda: algo.scan_add(r, x, always),
        peers={"np.nancumsum": lambda: np.nancumsum(x2d, axis=1)}, floor=data.floor(r, x, always),
        check=lambda: _same(r2d, np.nancumsum(x2d, axis=1)),
    )

    cond = data.condition(0.3)
    cond2d = cond.reshape(shape)
    steps = np.arange(shape[1])

    def numpy_barslast():
        last = np.maximum.accumulate(np.where(cond2d, steps, -1), axis=1)
        return np.where(last >= 0, steps - last, np.nan)

    def numpy_barssince():
        first = np.where(cond2d.any(axis=1), cond2d.argmax(axis=1), shape[1])[:, None]
        return np.where(steps >= first, steps - first, np.nan)

    for name, peer in (("barslast", numpy_barslast), ("barssince", numpy_barssince)):
        func = getattr(algo, name)
        yield harness.Case(
            function=name, label="", run=lambda func=func: func(r, cond),
            peers={"numpy accumulate": peer}, floor=data.floor(r, cond),
            check=lambda peer=peer: _same(r2d, peer().astype(r.dtype)),
        )

    def numpy_cumprod():
        return np.cumprod(np.where(cond2d, x2d, 1), axis=1)

    yield harness.Case(
        function="scan_mul", label="", run=lambda: algo.scan_mul(r, x, cond),
        peers={"np.cumprod": numpy_cumprod}, floor=data.floor(r, x, cond),
        # products of prices leave the range of the type within a few hundred steps: compared
        # where the peer's product is finite, on the data without NaN
        check=None if data.with_nan else lambda: np.testing.assert_allclose(
            r2d[np.isfinite(numpy_cumprod())], numpy_cumprod()[np.isfinite(numpy_cumprod())], rtol=1e-4),
    )

    nan2d = np.isnan(x2d)
    for n in WINDOWS:
        yield harness.Case(
            function="count_nans", label="n=%d" % n, run=lambda n=n: algo.count_nans(r, x, n),
            peers={"numpy isnan+cumsum": lambda n=n: _rolling_count_numpy(peer_out, np.isnan(x2d), n)(),
                   "bottleneck move_sum(isnan)": lambda n=n: bn.move_sum(np.isnan(x2d), n, min_count=1, axis=1)},
            floor=floor,
            check=lambda n=n: _same(r2d, bn.move_sum(nan2d, n, min_count=1, axis=1)),
        )
        yield harness.Case(
            function="count", label="n=%d" % n, run=lambda n=n: algo.count(r, cond, n),
            peers={"numpy cumsum": _rolling_count_numpy(peer_out, cond2d, n),
                   "bottleneck move_sum": lambda n=n: bn.move_sum(cond2d, n, min_count=1, axis=1)},
            floor=data.floor(r, cond),
            check=lambda n=n: _same(r2d, bn.move_sum(cond2d, n, min_count=1, axis=1)),
        )

    if data.dtype == np.float64:  # the crossing signals take float64 only
        y2d = data.another().reshape(shape)
        y = y2d.ravel()
        flags = np.zeros(x.size, dtype=bool)
        flags2d = flags.reshape(shape)
        numpy_flags = np.empty(shape, dtype=bool)
        scratch = np.empty((shape[0], shape[1] - 1), dtype=bool)

        def one_cross(before, now):
            """The step before on one side, this one on the other: two comparisons and an &."""
            def run():
                now(x2d[:, 1:], y2d[:, 1:], out=numpy_flags[:, 1:])
                before(x2d[:, :-1], y2d[:, :-1], out=scratch)
                numpy_flags[:, 1:] &= scratch
                numpy_flags[:, 0] = False
            return run

        for name, before, now in (("cross", np.less, np.greater_equal), ("rcross", np.greater, np.less_equal)):
            func, peer = getattr(algo, name), one_cross(before, now)
            yield harness.Case(
                function=name, label="", run=lambda func=func: func(flags, x, y),
                peers={"numpy compare": peer}, floor=data.floor(r, x, y),
                check=lambda peer=peer: (peer(), _same(flags2d, numpy_flags)),
            )

        def long_cross(before, now, n):
            """The last n steps before each one on one side (a moving count), this one on the other."""
            def run():
                held = bn.move_sum(before(x2d, y2d), n, axis=1) == n
                numpy_flags[:, 1:] = held[:, :-1] & now(x2d[:, 1:], y2d[:, 1:])
                numpy_flags[:, 0] = False
            return run

        for n in (5, 20):
            for name, before, now in (("longcross", np.less, np.greater_equal),
                                      ("rlongcross", np.greater, np.less_equal)):
                func, peer = getattr(algo, name), long_cross(before, now, n)
                yield harness.Case(
                    function=name, label="n=%d" % n, run=lambda func=func, n=n: func(flags, x, y, n),
                    peers={"bottleneck move_sum": peer}, floor=data.floor(r, x, y),
                    check=lambda peer=peer: (peer(), _same(flags2d, numpy_flags)),
                )


if __name__ == "__main__":
    sys.exit(harness.main("events", cases))
