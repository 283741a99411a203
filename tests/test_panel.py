"""morvane_algo.panel and morvane_algo.context: 2-D panels, pandas frames, the context restored."""

import ast
import inspect
import os
import pickle
import threading

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import panel
from panel_support import fake, probe, user_context  # noqa: F401  (a fixture)
from table_args import FUNCTIONS, assert_same, cases, flat_result, make_inputs, make_scalars

SHAPE = (5, 13)

# (start, end, skip_nan, strict) of a panel call
RANGES = [
    pytest.param(0, 0, False, False, id="whole"),
    pytest.param(2, -1, True, False, id="2..-1-skipnan"),
    pytest.param(-4, 0, False, True, id="last4-strict"),
    pytest.param(0, 3, True, True, id="first3-both"),
]


def panel_fn(name):
    return getattr(panel, name)


# ---------------------------------------------------------------- every function, generically


@pytest.mark.parametrize("start, end, skip_nan, strict", RANGES)
@pytest.mark.parametrize("name, dtype", cases())
def test_every_function_equals_the_flat_call(name, dtype, start, end, skip_nan, strict):
    inputs = make_inputs(name, SHAPE, dtype)
    scalars = make_scalars(name)
    got = panel_fn(name)(*inputs, *scalars, skip_nan=skip_nan, strict=strict, start=start, end=end)
    assert_same(got, flat_result(name, inputs, scalars, start, end, skip_nan, strict, dtype=dtype))


@pytest.mark.parametrize("name, dtype", cases(("float64",)))
def test_series_and_any_memory_layout(name, dtype):
    inputs = make_inputs(name, SHAPE, dtype, seed=1)
    scalars = make_scalars(name)
    want = panel_fn(name)(*inputs, *scalars)
    # Fortran order, a strided view and a non-native byte order give the same result
    fortran = [np.asfortranarray(a) for a in inputs]
    strided = [np.repeat(a, 2, axis=1)[:, ::2] for a in inputs]
    swapped = [a.astype(a.dtype.newbyteorder()) if a.dtype.kind == "f" else a for a in inputs]
    for variant in (fortran, strided, swapped):
        assert_same(panel_fn(name)(*variant, *scalars), want)
    # a 1-D series is one security
    series = [a[2] for a in inputs]
    assert_same(panel_fn(name)(*series, *scalars), flat_result(name, series, scalars, dtype=dtype))


PER_SECURITY_CASES = [c for c in cases(("float64",)) if "category" in FUNCTIONS[c.values[0]]["params"]]


@pytest.mark.parametrize("name, dtype", PER_SECURITY_CASES)
def test_one_category_per_security(name, dtype):
    inputs = make_inputs(name, SHAPE, dtype, seed=3)
    at = FUNCTIONS[name]["params"].index("category") - 1
    labels = np.array([2.0, 1.0, 2.0, 1.0, 3.0])
    inputs[at] = np.repeat(labels[:, None], SHAPE[1], axis=1)
    want = panel_fn(name)(*inputs, *make_scalars(name))
    inputs[at] = labels
    assert_same(panel_fn(name)(*inputs, *make_scalars(name)), want)


# ---------------------------------------------------------------- kinds not tied to one function


@pytest.mark.parametrize(
    "dtypes, float32, want",
    [
        (["float32"], True, "float32"),
        (["float16"], True, "float32"),
        (["float32", "float64"], True, "float64"),
        (["float32", "int8"], True, "float32"),  # integers take the floating inputs' type
        (["int64"], True, "float64"),
        (["bool", "uint16"], True, "float64"),
        (["float32"], False, "float64"),  # a function without a float32 kernel
    ],
)
def test_float_inputs_are_converted_to_the_call_type(dtypes, float32, want):
    fn, rec = fake(["float_out"] + ["float_in"] * len(dtypes), float32=float32)
    inputs = [(np.arange(6).reshape(2, 3) % 3).astype(d) for d in dtypes]
    got = fn(*inputs)
    assert got.dtype == want and got.shape == (2, 3)
    for sent, given in zip(rec.args, inputs):
        assert sent.dtype == want and sent.shape == (6,)
        assert np.array_equal(sent, given.astype(want).ravel())


def test_conditions_take_booleans_and_integers():
    fn, rec = fake(["bool_out", "float_in", "bool_in"])
    x = np.zeros((2, 3))
    got = fn(x, np.array([[0, 2, -1], [1, 0, 0]], dtype=np.int32), start=1)
    assert got.dtype == bool and got.all()
    assert rec.args[1].dtype == bool and rec.args[1].tolist() == [False, True, True, True, False, False]
    with pytest.raises(TypeError, match="'x1' is a condition"):
        fn(x, np.ones((2, 3)))


@pytest.mark.parametrize(
    "args, exc, match",
    [
        ((np.zeros((2, 3, 4)), 3), ValueError, "'input': expected a 1-D series or a 2-D panel .*got 3"),
        ((np.float64(1.0), 3), ValueError, "got 0 dimensions"),
        ((np.array([[1.0, None]], dtype=object), 3), TypeError, "'input': arrays of object"),
        ((np.array([["a", "b"]]), 3), TypeError, "arrays of <U1"),
        ((np.ones((2, 2), dtype=complex), 3), TypeError, "complex128"),
        ((np.ones(4, dtype=np.longdouble), 3), TypeError, "float128"),
        ((np.ones((2, 2)), -1), OverflowError, None),
        ((np.ones((2, 2)), 2.0), TypeError, "argument 'periods'"),
        ((np.ones(0), -1), OverflowError, None),  # an empty panel's parameters are checked too
    ],
)
def test_bad_input_raises_and_keeps_the_context(args, exc, match, user_context):
    with pytest.raises(exc, match=match):
        panel.ma(*args)
    user_context()


@pytest.mark.parametrize("kw", [{"start": 2**31}, {"end": "3"}, {"start": 1.5}])
def test_bad_range_raises_and_keeps_the_context(kw, user_context):
    with pytest.raises((OverflowError, TypeError)):
        panel.ma(np.ones((2, 4)), 2, **kw)
    user_context()


def test_mismatched_shapes():
    fn, _ = fake(["float_out", "float_in", "float_in"], params=("r", "open", "close"))
    with pytest.raises(ValueError, match=r"'close' has shape \(2, 4\), but 'open' has shape \(2, 3\)"):
        fn(np.ones((2, 3)), np.ones((2, 4)))
    with pytest.raises(ValueError, match="'close' has shape"):
        fn(np.ones((2, 3)), np.ones(2))  # only a category may give one value per security


def test_category_per_security_is_repeated_over_time():
    fn, rec = fake(["float_out", "float_in", "float_in"], params=("r", "category", "input"))
    fn(np.array([7.0, 8.0]), np.zeros((2, 3)))
    assert rec.args[0].tolist() == [7, 7, 7, 8, 8, 8]
    fn(np.array([[7.0], [8.0]]), np.zeros((2, 1)))
    with pytest.raises(ValueError, match="'category' has shape"):
        fn(np.array([7.0, 8.0, 9.0]), np.zeros((2, 3)))


@pytest.mark.parametrize("shape", [(0, 5), (4, 0), (0,)])
def test_empty_panel_gives_an_empty_result(shape, user_context):
    got = panel.ma(np.empty(shape, dtype=np.float32), 3, start=2)
    assert got.shape == shape and got.dtype == np.float32
    user_context()


@pytest.mark.parametrize("out, fill", [("float_out", np.nan), ("bool_out", False)])
def test_positions_a_function_leaves_hold_nan_or_false(out, fill):
    """Some functions write nothing outside their range (r keeps what it held): never garbage."""
    spec = panel.Spec("fake", {"params": ("r", "input"), "arrays": (out, "float_in"), "scalars": (),
                               "shape": "x", "axis": "time_series", "float32": True},
                      flat=lambda r, x: None)
    got = panel.generate(spec, panel.call, "tests", "")(np.ones((300, 300)), start=1)
    assert np.array_equal(got, np.full((300, 300), fill), equal_nan=True)


# ---------------------------------------------------------------- the process-wide context


def test_result_ignores_the_surrounding_context_and_restores_it(user_context):
    x = make_inputs("ma", SHAPE, np.float64)[0]
    got = panel.ma(x, 3, skip_nan=True)
    user_context()
    with ma_lib.context(start=0, end=0, groups=0, flags=0):
        assert_same(got, panel.ma(x, 3, skip_nan=True))
    user_context()


def test_a_failing_flat_call_restores_the_context(user_context):
    def boom(r, *args):
        raise RuntimeError("kernel failed")

    spec = panel.Spec("fake", {"params": ("r", "input"), "arrays": ("float_out", "float_in"), "scalars": (),
                               "shape": "x", "axis": "time_series", "float32": True}, flat=boom)
    with pytest.raises(RuntimeError):
        panel.generate(spec, panel.call, "tests", "")(np.ones((3, 3)), start=2)
    user_context()


def test_context_block_sets_and_restores():
    ma_lib.set_ctx(groups=2)
    with ma_lib.context(start=-3, flags=ma_lib.SKIP_NAN) as ctx:
        assert ctx == ma_lib.Context(start=-3, end=0, groups=2, flags=1)
        inside = probe()
        with ma_lib.context(groups=4):
            assert not np.array_equal(probe(), inside, equal_nan=True)
        assert_same(probe(), inside)
    ma_lib.set_ctx(start=-3, flags=1)
    assert_same(probe(), inside)
    ma_lib.set_ctx(start=0, flags=0)
    outside = probe()
    with pytest.raises(KeyError):
        with ma_lib.context(start=5, end=7):
            raise KeyError
    assert_same(probe(), outside)


@pytest.mark.parametrize("kw", [{"start": 1, "groups": -1}, {"flags": 2**64}, {"end": 1.5}])
def test_context_refused_runs_nothing(kw, user_context):
    ran = []
    with pytest.raises((OverflowError, TypeError)):
        with ma_lib.context(**kw):
            ran.append(1)
    assert not ran
    user_context()


def test_set_ctx_records_only_what_was_accepted():
    ma_lib.set_ctx(1, 2, 3, 4)
    with pytest.raises(OverflowError):
        ma_lib.set_ctx(start=5, flags=-1)
    ma_lib.set_ctx(groups=np.uint8(6))
    assert ma_lib._context.current() == (1, 2, 6, 4)


def test_threads_share_the_context_safely(user_context):
    """Panel calls in several threads, each with its own shape, while set_ctx runs in another."""
    rng = np.random.default_rng(5)
    panels = [rng.standard_normal((g, 50)) for g in (1, 2, 3, 7)]
    want = [flat_result("ma", [p], (4,), skip_nan=True) for p in panels]
    ma_lib.set_ctx(start=1, end=-1, groups=3, flags=3)
    errors = []

    def work(i):
        try:
            for _ in range(200):
                assert_same(panel.ma(panels[i], 4, skip_nan=True), want[i])
        except AssertionError as e:  # pragma: no cover - reported below
            errors.append(e)

    def meddle():
        for _ in range(200):
            with ma_lib.context(groups=5):
                pass

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)] + [threading.Thread(target=meddle)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    user_context()


def test_panel_calls_wait_for_no_lock(user_context):
    """A thread holding the lock of set_ctx and context blocks does not hold up panel calls."""
    x = np.random.default_rng(8).standard_normal((3, 40))
    want = panel.ma(x, 4)
    got = []
    with ma_lib._context._lock:
        worker = threading.Thread(target=lambda: got.append(panel.ma(x, 4)))
        worker.start()
        worker.join(timeout=30)
        assert not worker.is_alive()
    assert_same(got[0], want)
    user_context()


def test_functions_pickle_by_name():
    """Worker processes (multiprocessing, distributed) receive the functions by reference."""
    for name in FUNCTIONS:
        assert pickle.loads(pickle.dumps(panel_fn(name))) is panel_fn(name)


@pytest.mark.parametrize("stub", ["panel.pyi", "dask.pyi"])
def test_stubs_agree_with_the_table(stub):
    """Functions listed in the stubs take the table's parameters and the generated functions'
    keywords (tools/gen_stubs.py writes them)."""
    module = panel if stub == "panel.pyi" else pytest.importorskip("morvane_algo.dask")
    path = os.path.join(os.path.dirname(ma_lib.__file__), stub)
    helpers = {"compute", "call", "generate", "__getattr__"}
    listed = set()
    for node in ast.parse(open(path).read()).body:
        if isinstance(node, ast.FunctionDef) and node.name not in helpers:
            listed.add(node.name)
            assert node.name in FUNCTIONS
            assert [a.arg for a in node.args.args] == list(FUNCTIONS[node.name]["params"][1:])
            keywords = [p.name for p in inspect.signature(getattr(module, node.name)).parameters.values()
                        if p.kind is p.KEYWORD_ONLY]
            # pandas inputs take no out: their overloads leave it out
            assert [a.arg for a in node.args.kwonlyargs] in (keywords, [k for k in keywords if k != "out"])
    assert listed


# ---------------------------------------------------------------- out=


def _inputs_and_want(name, dtype, **kw):
    inputs = make_inputs(name, SHAPE, dtype, seed=4)
    scalars = make_scalars(name)
    return inputs, scalars, panel_fn(name)(*inputs, *scalars, **kw)


@pytest.mark.parametrize(
    "name, dtype, kw",
    [
        ("ma", np.float64, {}),
        ("ma", np.float32, {"skip_nan": True}),
        ("var", np.float64, {"start": 3, "end": -2}),  # the positions left out hold NaN, whatever out held
        ("sumif", np.float64, {"min_count": 2}),
        ("cross", np.float64, {"start": 2}),  # a boolean result: False outside the range
        ("cc_rank", np.float32, {"end": 5}),
        ("group_zscore", np.float64, {}),
        ("fret", np.float32, {}),
    ],
)
def test_out_takes_the_result_and_is_returned(name, dtype, kw):
    inputs, scalars, want = _inputs_and_want(name, dtype, **kw)
    out = np.full(want.shape, True if want.dtype == bool else 12345.0, dtype=want.dtype)
    got = panel_fn(name)(*inputs, *scalars, out=out, **kw)
    assert got is out
    assert_same(out, want)
    # inputs that need preparing (Fortran order, other types) still write into out
    fortran = [np.asfortranarray(a) for a in inputs]
    out.fill(True if want.dtype == bool else 7.0)
    assert panel_fn(name)(*fortran, *scalars, out=out, **kw) is out
    assert_same(out, want)


def test_out_with_dtype_and_for_evaluation():
    from morvane_algo import evaluation

    x = make_inputs("ma", SHAPE, np.float32, seed=2)[0]
    out = np.empty(SHAPE)
    assert panel.ma(x, 3, dtype=np.float64, out=out) is out
    assert_same(out, panel.ma(x, 3, dtype=np.float64))
    y = x[::-1].copy()
    per_step = np.empty(SHAPE[1], dtype=np.float32)
    assert evaluation.ic(x, y, out=per_step) is per_step
    assert_same(per_step, evaluation.ic(x, y))
    same_shape = np.empty(SHAPE, dtype=np.float32)
    assert evaluation.cc_demean(x, out=same_shape) is same_shape
    assert_same(same_shape, evaluation.cc_demean(x))


@pytest.mark.parametrize("name, kw", [("ma", {}), ("ma", {"start": 4}), ("cc_zscore", {"end": -3})])
def test_out_sharing_memory_with_an_input_gets_the_result_as_if_apart(name, kw):
    x = make_inputs(name, SHAPE, np.float64, seed=6)[0]
    scalars = make_scalars(name)
    want = panel_fn(name)(x, *scalars, **kw)
    assert panel_fn(name)(x, *scalars, out=x, **kw) is x
    assert_same(x, want)


def _read_only(shape, dtype):
    a = np.zeros(shape, dtype=dtype)
    a.flags.writeable = False
    return a


@pytest.mark.parametrize(
    "out, exc, match",
    [
        (np.empty((5, 12)), ValueError, r"out has shape \(5, 12\), but the result has shape \(5, 13\)"),
        (np.empty(65), ValueError, "out has shape"),
        (np.empty(SHAPE, dtype=np.float32), TypeError, "out has dtype float32, but the result is float64"),
        (np.empty(SHAPE, dtype=">f8"), TypeError, "out has dtype >f8"),
        (np.empty(SHAPE, dtype=np.int64), TypeError, "out has dtype int64"),
        (np.empty((5, 26))[:, ::2], ValueError, "out must be C-contiguous"),
        (np.empty(SHAPE, order="F"), ValueError, "out must be C-contiguous"),
        (_read_only(SHAPE, np.float64), ValueError, "out is read-only"),
        ([[0.0] * 13] * 5, TypeError, "out must be a NumPy array, not list"),
    ],
)
@pytest.mark.parametrize("kw", [{}, {"start": 2}, {"dtype": np.float64}], ids=["whole", "range", "dtype"])
def test_out_that_cannot_take_the_result_raises_and_is_left_alone(out, exc, match, kw, user_context):
    x = make_inputs("ma", SHAPE, np.float64, seed=5)[0]
    before = np.array(out, copy=True)
    with pytest.raises(exc, match=match):
        panel.ma(x, 3, out=out, **kw)
    np.testing.assert_array_equal(np.asarray(out), before)
    user_context()


def test_out_is_refused_where_a_new_object_is_the_result():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(np.ones((6, 2)))
    with pytest.raises(TypeError, match="pandas inputs"):
        panel.ma(frame, 2, out=np.empty((6, 2)))
    dask_module = pytest.importorskip("morvane_algo.dask")
    assert "out" not in dask_module.ma.__code__.co_varnames


@pytest.mark.parametrize("kw", [{}, {"start": 2}, {"start": 2, "dtype": np.float64}])
def test_out_is_left_alone_when_a_parameter_is_refused(kw):
    out = np.full(SHAPE, 3.0)
    with pytest.raises(ValueError, match="sharpe requires periods >= 2"):
        panel.sharpe(np.ones(SHAPE, dtype=np.float32 if "dtype" in kw else np.float64), 1, out=out, **kw)
    assert (out == 3.0).all()


def test_empty_panel_with_out(user_context):
    out = np.empty((0, 4))
    assert panel.ma(np.empty((0, 4)), 3, out=out) is out
    with pytest.raises(OverflowError):
        panel.ma(np.empty((0, 4)), -1, out=out)
    user_context()


def test_the_private_entry_runs_under_its_own_context_alone(user_context):
    """The row's entry under a given context: the process-wide one is neither read nor written, and
    arrays it cannot take as they are come back as NotImplemented, for the caller to prepare."""
    entry = FUNCTIONS["ma"]["in_context"]
    x = np.arange(12.0).reshape(3, 4)
    r = np.full_like(x, np.nan)
    assert entry(1, 0, 3, 0, r, x, 2) is r
    want = np.full_like(x, np.nan)
    want[:, 1:] = (x[:, 1:] + x[:, :-1]) / 2  # from start 1, position 0 as history
    assert_same(r, want)
    for refused in (np.asfortranarray(x), x.astype(np.float32), r, x[:, ::2]):
        assert entry(0, 0, 3, 0, r, refused, 2) is NotImplemented
    assert entry(0, 0, 1, 0, np.empty(0), np.empty(0), 2) is NotImplemented
    with pytest.raises(TypeError, match="takes 7 positional arguments"):
        entry(0, 0, 3, 0, r, x)
    with pytest.raises(OverflowError):
        entry(2**31, 0, 3, 0, r, x, 2)
    with pytest.raises(TypeError, match="argument 'groups'"):
        entry(0, 0, 1.5, 0, r, x, 2)
    user_context()
