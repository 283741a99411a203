"""morvane_algo.panel on pandas frames and series: same index, columns and dtype."""

import numpy as np
import pytest

pd = pytest.importorskip("pandas")

from morvane_algo import panel  # noqa: E402
from panel_support import fake, user_context  # noqa: E402,F401  (a fixture)
from table_args import FUNCTIONS, assert_same, cases, flat_result, make_inputs, make_scalars  # noqa: E402

SHAPE = (5, 13)


def panel_fn(name):
    return getattr(panel, name)


@pytest.mark.parametrize("name, dtype", cases())
def test_every_function_on_frames_and_series(name, dtype):
    inputs = make_inputs(name, SHAPE, dtype, seed=2)
    scalars = make_scalars(name)
    want = panel_fn(name)(*inputs, *scalars, start=1)
    index = pd.date_range("2024-01-01", periods=SHAPE[1], name="day")
    columns = pd.Index(["s%d" % i for i in range(SHAPE[0])], name="security")
    frames = [pd.DataFrame(a.T, index=index, columns=columns) for a in inputs]
    got = panel_fn(name)(*frames, *scalars, start=1)
    assert isinstance(got, pd.DataFrame)
    assert got.index.equals(index) and got.columns.equals(columns)
    assert_same(got.to_numpy().T, want)
    series = [f["s3"] for f in frames]
    got = panel_fn(name)(*series, *scalars, start=1)
    assert isinstance(got, pd.Series) and got.name == "s3" and got.index.equals(index)
    assert_same(got.to_numpy(), flat_result(name, [a[3] for a in inputs], scalars, start=1, dtype=dtype))


@pytest.mark.parametrize("name, dtype", [c for c in cases(("float64",)) if "category" in FUNCTIONS[c.values[0]]["params"]])
def test_one_category_per_security(name, dtype):
    inputs = make_inputs(name, SHAPE, dtype, seed=3)
    at = FUNCTIONS[name]["params"].index("category") - 1
    labels = np.array([2.0, 1.0, 2.0, 1.0, 3.0])
    inputs[at] = np.repeat(labels[:, None], SHAPE[1], axis=1)
    want = panel_fn(name)(*inputs, *make_scalars(name))
    columns = ["s%d" % i for i in range(SHAPE[0])]
    frames = [pd.DataFrame(a.T, columns=columns) for a in inputs]
    frames[at] = pd.Series(labels, index=columns)
    assert_same(panel_fn(name)(*frames, *make_scalars(name)).to_numpy().T, want)


def test_empty_frame_gives_an_empty_frame(user_context):
    for frame in (pd.DataFrame(np.empty((4, 0))), pd.DataFrame(np.empty((0, 3)), columns=list("abc"))):
        got = panel.ma(frame, 3)
        assert got.shape == frame.shape and got.columns.equals(frame.columns)
    user_context()


def frame(values, **kw):
    return pd.DataFrame(values, **kw)


@pytest.mark.parametrize(
    "make, exc, match",
    [
        (lambda: (frame({"a": [1.0, 2.0], "b": ["x", "y"]}),), TypeError, "columns b are not numeric"),
        (lambda: (pd.Series(["x", "y"]),), TypeError, "not numeric"),
        (lambda: (frame({"a": [1.0, 2.0]}), frame({"a": [1.0, 2.0]}, index=[1, 2])), ValueError,
         "index and columns differ"),
        (lambda: (frame({"a": [1.0, 2.0]}), frame({"b": [1.0, 2.0]})), ValueError, "index and columns differ"),
        (lambda: (frame({"a": [1.0, 2.0]}), np.ones((1, 2))), TypeError, "as a DataFrame like"),
        (lambda: (np.ones((1, 2)), frame({"a": [1.0, 2.0]})), TypeError, "every input as a DataFrame"),
        (lambda: (pd.Series([1.0, 2.0]), pd.Series([1.0, 2.0], index=[5, 6])), ValueError, "index differs"),
        (lambda: (frame({"a": [1.0, 2.0]}), pd.Series([1.0, 2.0])), TypeError, "not Series"),
    ],
)
def test_bad_frames(make, exc, match, user_context):
    fn, _ = fake(["float_out"] + ["float_in"] * len(make()), params=("r", "x", "y")[: len(make()) + 1])
    with pytest.raises(exc, match=match):
        fn(*make())
    user_context()


def test_frames_keep_their_dtype_and_convert_nullable_columns():
    x = np.arange(12.0).reshape(4, 3)
    f32 = pd.DataFrame(x.astype(np.float32), columns=list("abc"))
    got = panel.ma(f32, 2)
    assert (got.dtypes == np.float32).all()
    assert_same(got.to_numpy().T, panel.ma(x.T.astype(np.float32), 2))
    nullable = pd.DataFrame({"a": pd.array([1, None, 3, 4], dtype="Int64"), "b": [1.0, 2.0, 3.0, 4.0]})
    want = panel.ma(np.array([[1, np.nan, 3, 4], [1, 2, 3, 4.0]]), 2)
    assert_same(panel.ma(nullable, 2).to_numpy().T, want)
    mixed = pd.DataFrame({"a": [1, 2, 3, 4], "b": [True, False, True, True]})  # numpy's promotion
    assert_same(panel.ma(mixed, 2).to_numpy().T, panel.ma(mixed.to_numpy(dtype=float).T, 2))


def test_category_series_must_be_indexed_by_the_columns():
    fn, rec = fake(["float_out", "float_in", "float_in"], params=("r", "category", "input"))
    x = pd.DataFrame(np.zeros((3, 2)), columns=["a", "b"])
    fn(pd.Series([4.0, 5.0], index=["a", "b"]), x)
    assert rec.args[0].tolist() == [4, 4, 4, 5, 5, 5]
    with pytest.raises(ValueError, match="indexed by the columns"):
        fn(pd.Series([4.0, 5.0], index=["b", "a"]), x)
