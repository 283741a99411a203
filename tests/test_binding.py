"""The Python surface of the extension: functions, set_ctx, argument binding, array checks."""

import array
import inspect
import logging
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import _algo

LOGGER = "morvane.algo_impl"
SENTINEL = -7.0


def fresh(n=10, dtype=np.float64):
    return np.full(n, SENTINEL, dtype=dtype)


def data(n=10, dtype=np.float64):
    return np.arange(1.0, n + 1.0, dtype=dtype)


def assert_untouched(r):
    if isinstance(r, np.ndarray):
        assert (r == SENTINEL).all(), r


@pytest.fixture
def algo_log(caplog):
    """Debug messages of the kernel logger, collected from here on."""
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    caplog.clear()

    def messages():
        recs = [rec for rec in caplog.records if rec.name == LOGGER]
        assert all(rec.levelno == logging.DEBUG for rec in recs)
        return [rec.getMessage() for rec in recs]

    return messages


@pytest.fixture
def shown_context(algo_log):
    """The context a computing call sees, in its display form (end is not part of it)."""

    def show():
        before = len(algo_log())
        ma_lib.ma(np.empty(0), np.empty(0), 3)
        msgs = algo_log()[before:]
        assert len(msgs) == 1
        return msgs[0]

    return show


def computed_positions():
    """Positions computed by ma over 20 ones: reveals start, end and groups."""
    r = fresh(20)
    ma_lib.ma(r, np.ones(20), 2)
    return np.flatnonzero(~np.isnan(r)).tolist()


# ---------------------------------------------------------------- module surface


def test_package_reexports_the_extension():
    assert ma_lib.ma is _algo.ma
    assert ma_lib.product is _algo.product
    # the package's set_ctx records what it sets, then hands it to the extension's
    assert ma_lib.set_ctx.__wrapped__ is _algo.set_ctx
    assert (ma_lib.SKIP_NAN, ma_lib.STRICT) == (1, 2)


@pytest.mark.parametrize(
    "func, doc",
    [
        (ma_lib.ma, "Simple Moving Average, also known as arithmetic moving average"),
        (ma_lib.product, "Calculate product of values in preceding `periods` window"),
    ],
)
def test_computing_function_signature_and_doc(func, doc):
    assert func.__doc__ == doc
    assert func.__text_signature__ == "(r, input, periods)"
    params = inspect.signature(func).parameters
    assert list(params) == ["r", "input", "periods"]
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD and p.default is p.empty for p in params.values())


@pytest.mark.parametrize("func", [ma_lib.set_ctx, _algo.set_ctx])
def test_set_ctx_signature(func):
    params = inspect.signature(func).parameters
    assert list(params) == ["start", "end", "groups", "flags"]
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD and p.default is None for p in params.values())
    assert func is ma_lib.set_ctx or not func.__doc__


# ---------------------------------------------------------------- set_ctx and the debug record


def test_debug_record_shows_the_context(algo_log):
    ma_lib.ma(fresh(), data(), 3)
    assert algo_log() == ["current Context { start: 0, groups: 0, flags: 0 }"]
    ma_lib.set_ctx(start=-5, end=3, groups=300, flags=3)
    assert len(algo_log()) == 1, "set_ctx logs nothing"
    ma_lib.product(fresh(), data(), 3)
    assert algo_log()[1:] == ["current Context { start: -5, groups: 300, flags: 3 }"]


@pytest.mark.parametrize(
    "call",
    [
        lambda r, x: ma_lib.ma(r, x, -1),
        lambda r, x: ma_lib.ma(r, x, 2.0),
        lambda r, x: ma_lib.ma(r, x),
        lambda r, x: ma_lib.product(r, x, 3, 4),
    ],
    ids=["overflow", "float-periods", "missing", "surplus"],
)
def test_no_record_when_arguments_fail(call, algo_log):
    r = fresh()
    with pytest.raises((TypeError, OverflowError)):
        call(r, data())
    assert algo_log() == []
    assert_untouched(r)


def test_record_is_emitted_before_arrays_are_checked(algo_log):
    with pytest.raises(ValueError, match="^invalid input$"):
        ma_lib.ma(None, None, 3)
    assert algo_log() == ["current Context { start: 0, groups: 0, flags: 0 }"]


@pytest.mark.parametrize(
    "kwargs, shown",
    [
        ({}, "start: 0, groups: 0, flags: 0"),
        ({"start": 2**31 - 1}, "start: 2147483647, groups: 0, flags: 0"),
        ({"start": -(2**31)}, "start: -2147483648, groups: 0, flags: 0"),
        ({"groups": 2**32 - 1}, "start: 0, groups: 4294967295, flags: 0"),
        ({"flags": 2**64 - 1}, "start: 0, groups: 0, flags: 18446744073709551615"),
        ({"start": np.int64(-2), "groups": np.uint32(4), "flags": np.int8(1)}, "start: -2, groups: 4, flags: 1"),
    ],
)
def test_set_ctx_stores_values_within_their_widths(kwargs, shown, shown_context):
    assert ma_lib.set_ctx(**kwargs) is None
    assert shown_context() == f"current Context {{ {shown} }}"


def test_set_ctx_by_position_and_partial_updates(shown_context):
    ma_lib.set_ctx(-3, -1, 2, 1)
    assert shown_context() == "current Context { start: -3, groups: 2, flags: 1 }"
    assert computed_positions() == [7, 8, 17, 18]
    ma_lib.set_ctx()
    ma_lib.set_ctx(groups=None)
    ma_lib.set_ctx(None, None, None, None)
    assert shown_context() == "current Context { start: -3, groups: 2, flags: 1 }"
    assert computed_positions() == [7, 8, 17, 18]
    ma_lib.set_ctx(flags=2)
    assert shown_context() == "current Context { start: -3, groups: 2, flags: 2 }"
    ma_lib.set_ctx(end=0)
    assert computed_positions() == [7, 8, 9, 17, 18, 19]


@pytest.mark.parametrize(
    "args, kwargs, exc, message",
    [
        ((), {"start": 2**31, "end": 5}, OverflowError, None),
        ((), {"start": -(2**31) - 1}, OverflowError, None),
        ((), {"start": 1, "end": 2**31}, OverflowError, None),
        ((), {"groups": -1}, OverflowError, None),
        ((), {"groups": 2**32}, OverflowError, None),
        ((), {"flags": -1}, OverflowError, None),
        ((), {"flags": 2**64}, OverflowError, None),
        # every field is converted before any is stored
        ((), {"start": 1, "end": 2, "groups": 3, "flags": -1}, OverflowError, None),
        # fields are converted in the order start, end, groups, flags
        ((), {"start": 2**31, "end": 1.5}, OverflowError, None),
        ((), {"start": 1.5, "end": 2**31}, TypeError, "argument 'start': "),
        ((), {"end": "3"}, TypeError, "argument 'end': "),
        ((), {"groups": 1.0}, TypeError, "argument 'groups': "),
        ((), {"start": 4, "flags": [1]}, TypeError, "argument 'flags': "),
        ((1, 2, 3, 4, 5), {}, TypeError, "set_ctx() takes from 0 to 4 positional arguments but 5 were given"),
        ((), {"x": 1}, TypeError, "set_ctx() got an unexpected keyword argument 'x'"),
        ((1,), {"start": 2}, TypeError, "set_ctx() got multiple values for argument 'start'"),
    ],
)
def test_failed_set_ctx_changes_nothing(args, kwargs, exc, message, shown_context):
    ma_lib.set_ctx(start=-4, end=-1, groups=2, flags=2)
    with pytest.raises(exc) as info:
        ma_lib.set_ctx(*args, **kwargs)
    text = str(info.value)
    if message is None:
        assert not text.startswith("argument")
    elif message.startswith("argument"):
        assert text.startswith(message) and len(text) > len(message)
    else:
        assert text == message
    assert shown_context() == "current Context { start: -4, groups: 2, flags: 2 }"
    assert computed_positions() == [6, 7, 8, 16, 17, 18]


# ---------------------------------------------------------------- argument binding


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda r, x: ma_lib.ma(r, x), "ma() missing 1 required positional argument: 'periods'"),
        (lambda r, x: ma_lib.ma(r, periods=3), "ma() missing 1 required positional argument: 'input'"),
        (lambda r, x: ma_lib.ma(r), "ma() missing 2 required positional arguments: 'input' and 'periods'"),
        (lambda r, x: ma_lib.ma(), "ma() missing 3 required positional arguments: 'r', 'input', and 'periods'"),
        (lambda r, x: ma_lib.ma(r, x, 3, 4), "ma() takes 3 positional arguments but 4 were given"),
        (lambda r, x: ma_lib.ma(r, x, periods=3, x=1), "ma() got an unexpected keyword argument 'x'"),
        (lambda r, x: ma_lib.ma(r, x, 3, r=r), "ma() got multiple values for argument 'r'"),
        (lambda r, x: ma_lib.product(r, x), "product() missing 1 required positional argument: 'periods'"),
        (lambda r, x: ma_lib.product(r, x, 3, 4, 5), "product() takes 3 positional arguments but 5 were given"),
        (lambda r, x: ma_lib.product(r, input=x, periods=3, scale=2), "product() got an unexpected keyword argument 'scale'"),
        (lambda r, x: ma_lib.product(r, x, 3, input=x), "product() got multiple values for argument 'input'"),
    ],
)
def test_binding_errors(call, message):
    r = fresh()
    with pytest.raises(TypeError) as info:
        call(r, data())
    assert str(info.value) == message
    assert_untouched(r)


def test_arguments_by_keyword():
    expected = fresh()
    ma_lib.ma(expected, data(), 3)
    for call in (
        lambda r: ma_lib.ma(r=r, input=data(), periods=3),
        lambda r: ma_lib.ma(r, periods=3, input=data()),
        lambda r: ma_lib.ma(periods=3, input=data(), r=r),
    ):
        r = fresh()
        assert call(r) is None
        np.testing.assert_array_equal(r, expected)


class Index:
    def __index__(self):
        return 3


@pytest.mark.parametrize("periods", [np.uint64(3), np.int32(3), Index()], ids=["uint64", "int32", "__index__"])
def test_periods_accepts_index_like_integers(periods):
    r, expected = fresh(), fresh()
    ma_lib.ma(expected, data(), 3)
    ma_lib.ma(r, data(), periods)
    np.testing.assert_array_equal(r, expected)


@pytest.mark.parametrize(
    "periods, exc",
    [
        (2.0, TypeError),
        ("3", TypeError),
        (None, TypeError),
        (np.float64(3.0), TypeError),
        (-1, OverflowError),
        (np.int64(-1), OverflowError),
        (2**64, OverflowError),
    ],
)
@pytest.mark.parametrize("func", [ma_lib.ma, ma_lib.product])
def test_periods_conversion_errors(func, periods, exc):
    r = fresh()
    with pytest.raises(exc) as info:
        func(r, data(), periods)
    text = str(info.value)
    if exc is TypeError:
        assert type(info.value) is TypeError
        assert text.startswith("argument 'periods': ") and len(text) > len("argument 'periods': ")
    else:
        assert not text.startswith("argument")
    assert_untouched(r)


class FailingIndex:
    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


def test_conversion_errors_pass_through():
    # a TypeError gets the argument prefix and keeps its cause; other errors are raised as they are
    key_error = KeyError("k")
    inner = TypeError("inner")
    inner.__cause__ = key_error
    r = fresh()
    with pytest.raises(TypeError) as info:
        ma_lib.ma(r, data(), FailingIndex(inner))
    assert str(info.value) == "argument 'periods': inner"
    assert info.value.__cause__ is key_error
    with pytest.raises(TypeError) as info:
        ma_lib.set_ctx(groups=FailingIndex(inner))
    assert str(info.value) == "argument 'groups': inner"
    for error in (ValueError("boom"), ZeroDivisionError("z")):
        with pytest.raises(type(error)) as info:
            ma_lib.product(r, data(), FailingIndex(error))
        assert info.value.args == error.args
    assert_untouched(r)


@pytest.mark.parametrize("periods, exc", [(2.0, TypeError), (-1, OverflowError), (2**64, OverflowError)])
def test_periods_are_converted_before_arrays_are_looked_at(periods, exc):
    with pytest.raises(exc):
        ma_lib.ma(None, "no array", periods)
    r = fresh(12)
    with pytest.raises(exc):
        ma_lib.ma(r, data(10), periods)
    assert_untouched(r)


# ---------------------------------------------------------------- arrays


def _readonly(a):
    a.flags.writeable = False
    return a


def _overlap_pair():
    a = np.full(20, SENTINEL)
    return a[:10], a[5:15]


def _unaligned(a):
    """The same values in a buffer one byte off the element alignment."""
    raw = np.zeros(a.nbytes + 1, np.uint8)[1:]
    out = raw.view(a.dtype)
    out[...] = a
    assert not out.flags.aligned
    return out


def _same_array(dtype):
    a = np.full(10, SENTINEL, dtype=dtype)
    return a, a


@pytest.mark.parametrize(
    "make",
    [
        lambda: (fresh(dtype=np.float32), data()),
        lambda: (fresh(), data(dtype=np.float32)),
        lambda: (fresh(), np.arange(10)),
        lambda: (np.full(10, -7, dtype=np.int64), np.arange(10)),
        lambda: (fresh(), data() > 3),
        lambda: (fresh(dtype=np.float16), data(dtype=np.float16)),
        lambda: (fresh(), data().astype(">f8")),
        lambda: (fresh().astype(">f8"), data()),
        lambda: (fresh(dtype=">f4"), data(dtype=">f4")),
        lambda: (fresh(), data().reshape(1, 10)),
        lambda: (fresh().reshape(2, 5), data().reshape(2, 5)),
        lambda: (fresh(1), np.array(1.0)),
        lambda: (fresh(), [1.0, 2.0, 3.0]),
        lambda: (fresh(), None),
        lambda: (fresh(), 3.0),
        lambda: (fresh(), "abcdefghij"),
        lambda: (fresh(), array.array("d", range(10))),
        lambda: (fresh(), memoryview(data())),
        lambda: (_readonly(fresh()), data()),
        lambda: (fresh().tolist(), data()),
        lambda: ((fresh(),), (data(),)),
        lambda: _same_array(np.float64),
        lambda: _same_array(np.float32),
        _overlap_pair,
        lambda: (fresh(), _unaligned(data())),
        lambda: (_unaligned(fresh()), data()),
        lambda: (_unaligned(fresh(dtype=np.float32)), data(dtype=np.float32)),
    ],
    ids=[
        "r32-x64", "r64-x32", "int-input", "int-both", "bool-input", "float16",
        "big-endian-input", "big-endian-r", "big-endian-f4", "2d-input", "2d-both", "0d-input",
        "list-of-numbers", "None", "scalar", "str", "array.array", "memoryview",
        "read-only-r", "r-as-list", "tuples", "r-is-input", "r-is-input-f32", "overlapping-slices",
        "unaligned-input", "unaligned-r", "unaligned-r-f32",
    ],
)
@pytest.mark.parametrize("func", [ma_lib.ma, ma_lib.product])
def test_unsuitable_arrays_are_invalid_input(func, make):
    r, x = make()
    with pytest.raises(ValueError) as info:
        func(r, x, 3)
    assert info.value.args == ("invalid input",)
    assert_untouched(r)


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda dt: (fresh(20, dt)[::2], data(10, dt)), "failed to get mutable slice"),
        (lambda dt: (fresh(10, dt), data(20, dt)[::2]), "failed to get slice"),
        (lambda dt: (fresh(10, dt), data(10, dt)[::-1]), "failed to get slice"),
        (lambda dt: (fresh(10, dt)[::-1], data(10, dt)), "failed to get mutable slice"),
        (lambda dt: (fresh(20, dt)[::2], data(20, dt)[::2]), "failed to get mutable slice"),
        (lambda dt: (fresh(4, dt)[::2], data(2, dt)[::-1]), "failed to get mutable slice"),
        # contiguity is checked before the kernel's length check
        (lambda dt: (fresh(24, dt)[::2], data(10, dt)), "failed to get mutable slice"),
        (lambda dt: (fresh(12, dt), data(20, dt)[::2]), "failed to get slice"),
    ],
)
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("func", [ma_lib.ma, ma_lib.product])
def test_non_contiguous_arrays(func, dtype, make, message):
    r, x = make(dtype)
    base = r.base if r.base is not None else r
    with pytest.raises(ValueError) as info:
        func(r, x, 3)
    assert info.value.args == (message,)
    assert_untouched(base)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("func", [ma_lib.ma, ma_lib.product])
def test_views_of_fewer_than_two_elements_need_no_stride_of_one(func, dtype):
    r_base = fresh(20, dtype)
    x = data(20, dtype)[4::20]
    assert x.shape == (1,) and x.strides[0] != x.itemsize
    assert func(r_base[3::20], x, 3) is None
    assert r_base[3] == 5.0
    assert (np.delete(r_base, 3) == SENTINEL).all()
    assert func(fresh(20, dtype)[::40][:0], data(20, dtype)[::7][:0], 3) is None


def test_r_and_input_side_by_side_in_one_buffer():
    a = np.concatenate([fresh(10), data(10)])
    ma_lib.ma(a[:10], a[10:], 2)
    np.testing.assert_array_equal(a[:10], [1, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5])
    np.testing.assert_array_equal(a[10:], data(10))


def test_read_only_input_is_accepted():
    r = fresh()
    ma_lib.ma(r, _readonly(data()), 1)
    np.testing.assert_array_equal(r, data())


@pytest.mark.parametrize(
    "r_len, x_len, periods, dtype",
    [(10, 12, 3, np.float64), (12, 10, 3, np.float64), (10, 12, 3, np.float32), (10, 12, 1, np.float64),
     (0, 1, 0, np.float64), (1, 0, 2**64 - 1, np.float32)],
)
@pytest.mark.parametrize("func", [ma_lib.ma, ma_lib.product])
def test_length_mismatch(func, r_len, x_len, periods, dtype):
    ma_lib.set_ctx(groups=3, start=1)
    r = fresh(r_len, dtype)
    with pytest.raises(ValueError) as info:
        func(r, data(x_len, dtype), periods)
    assert info.value.args == (f"result length ({r_len}) should be the same as as input length ({x_len})",)
    assert type(info.value) is ValueError
    assert_untouched(r)


def test_calls_from_several_python_threads():
    ma_lib.set_ctx(groups=8, flags=1)
    xs = [np.random.default_rng(k).normal(size=8000) for k in range(32)]
    expected = []
    for x in xs:
        expected.append(fresh(x.size))
        ma_lib.ma(expected[-1], x, 10)

    def work(x):
        r = fresh(x.size)
        ma_lib.ma(r, x, 10)
        return r

    with ThreadPoolExecutor(max_workers=8) as pool:
        for r, e in zip(pool.map(work, xs), expected):
            np.testing.assert_array_equal(r, e)


def test_set_ctx_start_minus_three_limits_every_call():
    ma_lib.set_ctx(start=-3, groups=2)
    for func in (ma_lib.ma, ma_lib.product):
        for periods in (0, 2, 5, 50):
            r = fresh(20)
            func(r, data(20), periods)
            done = np.flatnonzero(~np.isnan(r)).tolist()
            assert set(done) <= {7, 8, 9, 17, 18, 19}
            if func is ma_lib.product or periods:
                assert done == [7, 8, 9, 17, 18, 19]


def test_function_table_describes_every_registered_function():
    """The package and the generic tests learn the functions from `_functions` alone."""
    table = _algo._functions
    registered = [name for name, value in vars(_algo).items() if callable(value) and name != "set_ctx"]
    assert sorted(table) == sorted(registered)
    for name, row in table.items():
        fn = getattr(_algo, name)
        assert fn.__text_signature__ == "(" + ", ".join(row["params"]) + ")"
        assert len(row["params"]) == len(row["arrays"]) + len(row["scalars"])
        assert row["arrays"][0] in ("float_out", "bool_out")
