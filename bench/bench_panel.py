"""What the panel layer costs over the flat call it makes.

    python bench/bench_panel.py            # full run
    python bench/bench_panel.py --quick    # fewer repeats

The morvane column is the panel call, which allocates and returns its result; the peers are
the flat call it stands for:

* ``flat``: ``ma(r, x, n)`` into a preallocated ``r`` (the context already set);
* ``flat+alloc``: the same with ``r = np.empty(...)`` allocated in the call, which is what the
  panel call must do too.

``m/peer`` is therefore the panel call over the fastest flat form. Cases: the 1000 x 2000 panel
(``panel.ma(x2d, 20)``, and the same as a DataFrame, time x securities) and one 16-element
series, where only the fixed cost shows (timed over 1000 calls: its milliseconds are
microseconds per call). For the 16-element flat call the context is set in the
timed call (``set_ctx(groups=1)``, a fraction of a microsecond), because the harness leaves the
panel's ``groups`` in force.

The fixed cost against NumPy's: the 16-element panel call, allocating and with ``out=``, over
``np.add(x, y, out=r)`` on the same 16 elements (the cheapest call NumPy makes that writes an
array), ``m/peer`` being the panel call in NumPy calls.
"""

from __future__ import annotations

import sys

import numpy as np

import harness

SMALL = 16
CALLS = 1000


def cases(data):
    import pandas as pd

    import morvane_algo as algo
    from morvane_algo import _algo, panel

    x2d, x = data.x2d, data.x
    r = data.out()
    n = 20

    def check():
        want = np.empty_like(r)
        algo.ma(want, x, n)
        assert np.array_equal(panel.ma(x2d, n).ravel(), want, equal_nan=True)

    yield harness.Case(
        function="panel.ma", label="%dx%d n=%d" % (data.securities, data.bars, n),
        run=lambda: panel.ma(x2d, n),
        peers={"flat": lambda: algo.ma(r, x, n), "flat+alloc": lambda: algo.ma(np.empty_like(x), x, n)},
        check=check)

    frame = pd.DataFrame(x2d.T)  # time x securities, built once
    yield harness.Case(
        function="panel.ma", label="DataFrame n=%d" % n,
        run=lambda: panel.ma(frame, n),
        peers={"flat": lambda: algo.ma(r, x, n), "flat+alloc": lambda: algo.ma(np.empty_like(x), x, n)})

    xs = np.ascontiguousarray(x[:SMALL])
    rs = np.empty_like(xs)
    set_raw, ma = _algo.set_ctx, algo.ma
    small_panel = panel.ma

    # 1000 calls per timing, so the figures in ms are microseconds per call
    def panel_small():
        for _ in range(CALLS):
            small_panel(xs, 5)

    def flat_small():
        for _ in range(CALLS):
            set_raw(0, 0, 1, 0)
            ma(rs, xs, 5)

    def flat_small_alloc():
        for _ in range(CALLS):
            set_raw(0, 0, 1, 0)
            ma(np.empty_like(xs), xs, 5)

    yield harness.Case(
        function="panel.ma", label="%d elem x%d calls" % (SMALL, CALLS), run=panel_small,
        peers={"flat": flat_small, "flat+alloc": flat_small_alloc})

    out = np.empty_like(xs)

    def panel_small_out():
        for _ in range(CALLS):
            small_panel(xs, 5, out=out)

    def numpy_add_out():
        for _ in range(CALLS):
            np.add(xs, xs, out=rs)

    yield harness.Case(
        function="panel.ma", label="%d elem vs np.add(out=)" % SMALL, run=panel_small,
        peers={"np.add(out=)": numpy_add_out})
    yield harness.Case(
        function="panel.ma(out=)", label="%d elem vs np.add(out=)" % SMALL, run=panel_small_out,
        peers={"np.add(out=)": numpy_add_out})

if __name__ == "__main__":
    sys.exit(harness.main("panel", cases))
