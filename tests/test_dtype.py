"""dtype= on the panel, pandas and Dask functions: the call computed in the type asked for,
converted a band at a time, equal to the call on the whole panel converted at once."""

import numpy as np
import pytest

from morvane_algo import panel
from panel_support import user_context  # noqa: F401  (a fixture)
from table_args import FUNCTIONS, assert_same, cases, flat_result, make_inputs, make_scalars

SHAPE = (7, 23)
F32, F64 = np.dtype(np.float32), np.dtype(np.float64)

RANGES = [
    pytest.param(0, 0, False, False, id="whole"),
    pytest.param(5, -3, True, False, id="5..-3-skipnan"),
    pytest.param(-9, 0, False, True, id="last9-strict"),
    pytest.param(14, 16, True, True, id="14..16-both"),
]


def convert(name, inputs, ftype):
    """The inputs as a plain call in `ftype` takes them: floating inputs converted, conditions kept."""
    kinds = FUNCTIONS[name]["arrays"][1:]
    return [a.astype(ftype) if kind == "float_in" else a for kind, a in zip(kinds, inputs)]


@pytest.fixture
def small_bands(monkeypatch):
    """Bands of two securities (6 time steps) in float64 and four (13) in float32 on SHAPE, and a
    record of every prepared call: what the kernel was handed."""
    monkeypatch.setattr(panel, "BAND_BYTES", 2 * SHAPE[1] * 8)
    handed = []
    real = panel._run

    def run(spec, shape, ftype, flat, *args):
        handed.append((shape, [a.nbytes for a, kind in zip(flat, spec.input_kinds) if kind == "float_in"]))
        return real(spec, shape, ftype, flat, *args)

    monkeypatch.setattr(panel, "_run", run)
    return handed


def directions():
    """(name, from, to): every function to float64 from float32, and to float32 from float64
    where it computes in float32."""
    out = []
    for param in cases(("float64",)):
        name = param.values[0]
        out.append(pytest.param(name, F32, F64, id="%s-to-f64" % name))
        if FUNCTIONS[name]["float32"]:
            out.append(pytest.param(name, F64, F32, id="%s-to-f32" % name))
    return out


@pytest.mark.parametrize("start, end, skip_nan, strict", RANGES)
@pytest.mark.parametrize("name, given, asked", directions())
def test_banded_call_equals_the_whole_panel_converted(name, given, asked, start, end, skip_nan, strict,
                                                      small_bands):
    inputs = make_inputs(name, SHAPE, given, seed=7)
    scalars = make_scalars(name)
    kw = dict(start=start, end=end, skip_nan=skip_nan, strict=strict)
    want = flat_result(name, convert(name, inputs, asked), scalars, start, end, skip_nan, strict, dtype=asked)
    got = getattr(panel, name)(*inputs, *scalars, dtype=asked, **kw)
    assert_same(got, want)
    if "float_in" in FUNCTIONS[name]["arrays"]:
        # the panel was split, and no input reached the kernel whole in the type asked for
        whole = SHAPE[0] * SHAPE[1] * asked.itemsize
        computed = [sizes for shape, sizes in small_bands if shape != (0,)]
        assert len(computed) > 1 and all(n <= panel.BAND_BYTES < whole for sizes in computed for n in sizes)
    # one security's series
    series = [a[3] for a in inputs]
    want = flat_result(name, convert(name, series, asked), scalars, start, end, skip_nan, strict, dtype=asked)
    assert_same(getattr(panel, name)(*series, *scalars, dtype=asked, **kw), want)


@pytest.mark.parametrize("name", [n for n, row in sorted(FUNCTIONS.items()) if "category" in row["params"]])
def test_one_category_per_security(name, small_bands):
    inputs = make_inputs(name, SHAPE, F32, seed=8)
    at = FUNCTIONS[name]["params"].index("category") - 1
    labels = np.array([2, 1, 2, 3, 1, 3, 2], dtype=np.float32)
    inputs[at] = labels
    want = getattr(panel, name)(*convert(name, inputs, F64), *make_scalars(name), start=4)
    assert_same(getattr(panel, name)(*inputs, *make_scalars(name), dtype=F64, start=4), want)


@pytest.mark.parametrize("dtype", ["float64", "f8", ">f8", float, np.float64, np.dtype("d")])
def test_any_spelling_of_a_float_type(dtype, small_bands):
    x = make_inputs("stddev", SHAPE, F32, seed=9)[0]
    assert_same(panel.stddev(x, 5, dtype=dtype), panel.stddev(x.astype(F64), 5))
    # integers are converted to the type asked for, like astype
    ints = (np.nan_to_num(x) * 4).astype(np.int16)
    assert_same(panel.stddev(ints, 5, dtype=np.float32), panel.stddev(ints.astype(F32), 5))


def test_the_type_already_held_is_the_plain_call():
    x = make_inputs("ma", SHAPE, F32, seed=10)[0]
    assert_same(panel.ma(x, 4, dtype="float32", start=3), panel.ma(x, 4, start=3))
    assert_same(panel.ma(x[:0], 4, dtype=F64), np.empty((0, SHAPE[1]), dtype=F64))


@pytest.mark.parametrize(
    "fn, kw, exc, match",
    [
        ("ma", {"dtype": "int32"}, TypeError, "dtype=int32 is not a type it computes in; pass float32 or float64"),
        ("ma", {"dtype": np.float16}, TypeError, "dtype=float16 is not a type"),
        ("ma", {"dtype": np.longdouble}, TypeError, "is not a type it computes in"),
        ("ma", {"dtype": complex}, TypeError, "dtype=complex128"),
        ("ma", {"dtype": "banana"}, TypeError, "dtype='banana' is not an element type"),
        ("rcross", {"dtype": np.float32}, TypeError, "rcross: dtype=float32 is not available, it computes in float64 only"),
        # parameters, start and end are checked before the first band
        ("ma", {"dtype": np.float64, "periods": -1}, OverflowError, None),
        ("cc_rank", {"dtype": np.float64, "start": 2**31}, OverflowError, None),
    ],
)
def test_refused(fn, kw, exc, match, user_context):
    x = make_inputs("ma", SHAPE, F32, seed=11)[0]
    inputs = [x] * (len(FUNCTIONS[fn]["arrays"]) - 1)
    scalars = dict(zip(FUNCTIONS[fn]["params"][len(FUNCTIONS[fn]["arrays"]):], make_scalars(fn)))
    with pytest.raises(exc, match=match):
        getattr(panel, fn)(*inputs, **{**scalars, **kw})
    user_context()


def test_pandas_in_pandas_out():
    pd = pytest.importorskip("pandas")
    inputs = make_inputs("corr2", SHAPE, F32, seed=12)
    index = pd.date_range("2024-01-01", periods=SHAPE[1])
    frames = [pd.DataFrame(a.T, index=index, columns=list("abcdefg")) for a in inputs]
    got = panel.corr2(*frames, 5, dtype=np.float64)
    assert isinstance(got, pd.DataFrame) and got.index.equals(index) and (got.dtypes == F64).all()
    assert_same(got.to_numpy().T, panel.corr2(*convert("corr2", inputs, F64), 5))
    got = panel.cc_zscore(frames[0]["c"].astype(np.float64), dtype="float32")
    assert isinstance(got, pd.Series) and got.dtype == F32 and got.name == "c"


def test_dask_passes_dtype_to_each_chunk(small_bands):
    da = pytest.importorskip("dask.array")
    import morvane_algo.dask as mdask

    x = make_inputs("skewness", SHAPE, F32, seed=13)[0]
    lazy = mdask.skewness(da.from_array(x, chunks=(3, -1)), 6, dtype=np.float64, start=2)
    assert lazy.dtype == F64
    assert_same(lazy.compute(scheduler="sync"), panel.skewness(x.astype(F64), 6, start=2))
    category, y = make_inputs("group_zscore", SHAPE, F64, seed=14)
    lazy = mdask.group_zscore(da.from_array(category, chunks=(-1, 9)), da.from_array(y, chunks=(-1, 9)),
                              dtype="f4", end=-4)
    assert lazy.dtype == F32
    assert_same(lazy.compute(scheduler="sync"), panel.group_zscore(category.astype(F32), y.astype(F32), end=-4))
    with pytest.raises(TypeError, match="computes in float64 only"):
        mdask.rcross(da.from_array(x), da.from_array(x), dtype=np.float32)
