"""morvane_algo.dask: every function chunk by chunk, equal to the in-memory panel to the bit."""

import warnings

import numpy as np
import pytest

da = pytest.importorskip("dask.array")
import dask  # noqa: E402

try:
    import pandas as pd
except ImportError:  # pragma: no cover
    pd = None

import morvane_algo.dask as mdask  # noqa: E402
from morvane_algo import _algo, panel  # noqa: E402
from panel_support import user_context  # noqa: E402,F401  (a fixture)
from reference import position_range  # noqa: E402
from table_args import FUNCTIONS, assert_same, cases, make_inputs, make_scalars  # noqa: E402

SHAPE = (7, 23)
RANGES = [
    pytest.param(0, 0, id="whole"),
    pytest.param(5, -2, id="5..-2"),
    pytest.param(0, 3, id="first3"),
]


def whole_axis(name):
    """The axis every chunk of `name` must hold entirely: time (1) or securities (0)."""
    return 0 if FUNCTIONS[name]["axis"] == "cross_section" else 1


@pytest.fixture
def no_rechunk():
    with warnings.catch_warnings():
        warnings.simplefilter("error", mdask.RechunkWarning)
        yield


@pytest.mark.parametrize("start, end", RANGES)
@pytest.mark.parametrize("name, dtype", cases())
def test_every_function_rechunks_and_equals_the_panel(name, dtype, start, end):
    inputs = make_inputs(name, SHAPE, dtype)
    scalars = make_scalars(name)
    want = getattr(panel, name)(*inputs, *scalars, start=start, end=end, skip_nan=True)
    # split along both axes, each input its own way
    chunked = [da.from_array(a, chunks=(3 + i, 5 - i)) for i, a in enumerate(inputs)]
    with pytest.warns(mdask.RechunkWarning, match="rechunked '.*' so that every chunk holds whole"):
        lazy = getattr(mdask, name)(*chunked, *scalars, start=start, end=end, skip_nan=True)
    assert lazy.dtype == want.dtype
    got = lazy.compute(scheduler="threads")
    assert_same(got, want)


@pytest.mark.parametrize("name, dtype", cases(("float64",)))
def test_chunks_holding_what_the_function_reads_are_kept(name, dtype, no_rechunk):
    inputs = make_inputs(name, SHAPE, dtype, seed=1)
    scalars = make_scalars(name)
    chunks = (-1, 6) if whole_axis(name) == 0 else (2, -1)
    lazy = getattr(mdask, name)(*[da.from_array(a, chunks=chunks) for a in inputs], *scalars, start=2)
    assert lazy.chunks == da.from_array(inputs[0], chunks=chunks).chunks
    assert_same(lazy.compute(scheduler="threads"), getattr(panel, name)(*inputs, *scalars, start=2))
    # a 1-D series (one security), and NumPy inputs taken as one chunk
    series = [a[1] for a in inputs]
    one = getattr(mdask, name)(*[da.from_array(s, chunks=-1) for s in series[:1]], *series[1:], *scalars)
    assert_same(one.compute(scheduler="sync"), getattr(panel, name)(*series, *scalars))


@pytest.mark.parametrize("start, end", RANGES[1:])
@pytest.mark.parametrize("name, dtype", [c for c in cases(("float64",)) if whole_axis(c.values[0]) == 0])
def test_one_security_split_along_time_with_a_range(name, dtype, start, end):
    # each step of a lone security is a cross-section of its own, but start and end count from the
    # series' first step (and a one-security rule may read them its own way): the series goes whole
    series = [a[1] for a in make_inputs(name, SHAPE, dtype, seed=3)]
    scalars = make_scalars(name)
    with pytest.warns(mdask.RechunkWarning, match="the whole series"):
        lazy = getattr(mdask, name)(*[da.from_array(s, chunks=4) for s in series], *scalars, start=start, end=end)
    assert_same(lazy.compute(scheduler="sync"), getattr(panel, name)(*series, *scalars, start=start, end=end))


@pytest.mark.parametrize("name, dtype", [c for c in cases(("float64",)) if "category" in FUNCTIONS[c.values[0]]["params"]])
def test_one_category_per_security(name, dtype, no_rechunk):
    inputs = make_inputs(name, SHAPE, dtype, seed=2)
    at = FUNCTIONS[name]["params"].index("category") - 1
    labels = np.array([1.0, 2.0, 1.0, 3.0, 2.0, 1.0, 2.0])
    inputs[at] = labels
    want = getattr(panel, name)(*inputs, *make_scalars(name))
    lazy = getattr(mdask, name)(*[da.from_array(a, chunks=(-1, 4)[-a.ndim:]) for a in inputs], *make_scalars(name))
    assert_same(lazy.compute(scheduler="threads"), want)


@pytest.mark.parametrize("length", [1, 2, 9, 40])
def test_time_chunks_compute_exactly_the_range_of_the_whole_series(length):
    """Cross-sectional functions split along time: each chunk's start and end cover its share."""
    rng = np.random.default_rng(length)
    for _ in range(200):
        start, end = (int(v) for v in rng.integers(-length - 3, length + 3, size=2))
        cuts = np.unique(np.concatenate([[0, length], rng.integers(0, length + 1, size=3)]))
        s, e = mdask._position_range(length, start, end)
        assert (s, e) == position_range(length, start, end)
        got = []
        for lo, hi in zip(cuts[:-1], cuts[1:]):
            cs, ce = position_range(hi - lo, *mdask._chunk_range(s, e, lo, hi))
            got.extend(range(lo + cs, lo + ce))
        assert got == list(range(s, e)), (start, end, cuts)


@pytest.mark.parametrize(
    "args, exc, match",
    [
        ((da.ones((2, 3, 4)), 3), ValueError, "got 3 dimensions"),
        ((da.ones((3, 4)), -1), OverflowError, None),  # parameters are checked when the call is made
        ((da.ones((3, 4)), 3.5), TypeError, "argument 'periods'"),
        ((da.ones((3, 4)), 3, {"start": 1.5}), TypeError, "argument 'start'"),
        ((da.ones((3, 4), dtype=object, chunks=2), 3), TypeError, "arrays of object"),
    ] + ([((pd.DataFrame(np.ones((3, 2))), 3), TypeError, "use morvane_algo.panel")] if pd is not None else []),
)
def test_bad_input_raises_when_called(args, exc, match, user_context):
    kw = args[-1] if isinstance(args[-1], dict) else {}
    with pytest.raises(exc, match=match):
        mdask.ma(*args[:2], **kw)
    user_context()


def test_unknown_chunk_sizes_and_mismatched_shapes():
    x = da.from_array(np.arange(12.0).reshape(3, 4), chunks=(1, 4))
    with pytest.raises(ValueError, match="unknown size"):
        mdask.ma(x[x[:, 0] > 0], 2)
    name = next((n for n, row in FUNCTIONS.items() if len(row["arrays"]) > 2), None)
    if name is not None:
        inputs = [da.ones((3, 4))] * (len(FUNCTIONS[name]["arrays"]) - 2) + [da.ones((3, 5))]
        with pytest.raises(ValueError, match="every input needs the panel's shape"):
            getattr(mdask, name)(*inputs, *make_scalars(name))


# ---------------------------------------------------------------- worker processes


@pytest.fixture(scope="module")
def cluster_client():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        yield client


def test_every_function_on_a_local_cluster(cluster_client):
    lazy, want = [], []
    for param in cases(("float64", "float32")):
        name, dtype = param.values
        inputs = make_inputs(name, SHAPE, dtype, seed=4)
        scalars = make_scalars(name)
        want.append(getattr(panel, name)(*inputs, *scalars, start=-9))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", mdask.RechunkWarning)
            lazy.append(getattr(mdask, name)(*[da.from_array(a, chunks=(3, 8)) for a in inputs], *scalars, start=-9))
    got = dask.compute(*lazy, scheduler=cluster_client.get)
    for g, w in zip(got, want):
        assert_same(g, w)
    # each worker process put its own context back after its chunks: the default there
    shown = cluster_client.run(probe)
    assert len(shown) == 2 and all(v == probe() for v in shown.values())


def probe():
    """ma over a fixed series under the context in force (differs for any other context)."""
    x = np.array([1.0, np.nan, 2, 3, 4, 5, np.nan, 7, 8, 9])
    r = np.full(10, -7.0)
    _algo.ma(r, x, 3)
    return r.tobytes()


def test_category_per_security_meets_time_chunks(monkeypatch, no_rechunk):
    """One label per security is broadcast over time and cut like the other inputs."""
    row = {"params": ("r", "category", "input"), "arrays": ("float_out", "float_in", "float_in"),
           "scalars": (), "shape": "x", "axis": "cross_section", "float32": True}

    def flat(r, category, x):
        np.add(category, x, out=r)

    spec = panel.Spec("fake_cs", row, flat=flat)
    monkeypatch.setitem(panel.SPECS, "fake_cs", spec)
    fn = panel.generate(spec, mdask.call, "tests", "")
    x = np.arange(12.0).reshape(3, 4)
    labels = np.array([10.0, 20.0, 30.0])
    got = fn(labels, da.from_array(x, chunks=(3, 1))).compute(scheduler="threads")
    assert_same(got, x + labels[:, None])
    # with a range, each time chunk is told its own share of it
    seen = []
    real = mdask._chunk_range
    monkeypatch.setattr(mdask, "_chunk_range", lambda s, e, lo, hi: seen.append((s, e, lo, hi)) or real(s, e, lo, hi))
    fn(labels, da.from_array(x, chunks=(3, (1, 3))), start=1, end=-1).compute(scheduler="sync")
    assert sorted(seen) == [(1, 3, 0, 1), (1, 3, 1, 4)]
