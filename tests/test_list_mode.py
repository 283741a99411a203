"""Lists of arrays: many independent array sets processed in one call."""

import logging

import numpy as np
import pytest

import morvane_algo as ma_lib
from morvane_algo import SKIP_NAN, STRICT
from reference import assert_same_bits, ref_ma, ref_product

SENTINEL = -7.0
FUNCS = {"ma": (ma_lib.ma, ref_ma), "product": (ma_lib.product, ref_product)}


def fresh(n, dtype=np.float64):
    return np.full(n, SENTINEL, dtype=dtype)


def data(n, dtype=np.float64, seed=0):
    x = np.random.default_rng(seed).uniform(0.5, 2.0, size=n).astype(dtype)
    x[::7] = np.nan
    return x


def untouched(r):
    return bool((r == SENTINEL).all())


@pytest.fixture(params=["ma", "product"])
def func(request):
    return FUNCS[request.param]


def test_empty_lists(func):
    call, _ = func
    assert call([], [], 5) is None


def test_sets_match_single_array_calls(func):
    call, ref = func
    ma_lib.set_ctx(groups=3, start=2, flags=SKIP_NAN)
    lengths = [0, 1, 2, 5, 30, 31, 100, 7, 64, 3] * 5
    xs = [data(n, seed=k) for k, n in enumerate(lengths)]
    rs = [fresh(n) for n in lengths]
    assert call(rs, xs, 4) is None
    for r, x in zip(rs, xs):
        assert_same_bits(r, ref(x, 4, groups=3, start=2, flags=SKIP_NAN))


def test_float32_sets_compute_in_32_bit(func):
    call, ref = func
    ma_lib.set_ctx(flags=STRICT)
    xs = [data(200, np.float32, seed=k) * np.float32(100) for k in range(4)]
    rs = [fresh(200, np.float32) for _ in xs]
    call(rs, xs, 9)
    for r, x in zip(rs, xs):
        assert_same_bits(r, ref(x, 9, flags=STRICT))


def test_list_subclass_and_shared_inputs(func):
    class Series(list):
        pass

    call, ref = func
    x = data(40)
    rs = Series([fresh(40), fresh(40)])
    call(rs, Series([x, x]), 3)
    for r in rs:
        assert_same_bits(r, ref(x, 3))


def test_ma_of_one_period_copies_every_set():
    ma_lib.set_ctx(start=-2, groups=4, flags=STRICT)
    xs = [data(9, seed=1), data(3, seed=2)]
    rs = [fresh(9), fresh(3)]
    ma_lib.ma(rs, xs, 1)
    for r, x in zip(rs, xs):
        assert_same_bits(r, x)


def test_one_element_strided_view_in_a_list(func):
    call, _ = func
    r_base = fresh(10)
    call([r_base[2::10], fresh(0)], [np.arange(10.0)[5::10], np.empty(0)], 3)
    assert r_base[2] == 5.0 and (np.delete(r_base, 2) == SENTINEL).all()


def _mixed_widths():
    return [fresh(5), fresh(5, np.float32)], [data(5), data(5, np.float32)]


def _aliased_outputs():
    r = fresh(5)
    return [r, r], [data(5), data(5)]


def _output_as_input():
    r1 = fresh(5)
    return [r1, fresh(5)], [data(5), r1]


def _overlapping_outputs():
    a = fresh(8)
    return [a[:5], a[3:]], [data(5), data(5)]


def _readonly_output():
    r = fresh(5)
    r.flags.writeable = False
    return [fresh(5), r], [data(5), data(5)]


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: ([fresh(5), fresh(5)], [data(5)]), "length mismatch"),
        (lambda: ([fresh(5)], [data(5), data(5)]), "length mismatch"),
        (lambda: ([fresh(5)], data(5)), "invalid input"),
        (lambda: (fresh(5), [data(5)]), "invalid input"),
        (lambda: ((fresh(5),), (data(5),)), "invalid input"),
        (lambda: (fresh(3), [1.0, 2.0, 3.0]), "invalid input"),
        (lambda: ([1.0, 2.0, 3.0], [1.0, 2.0, 3.0]), "invalid input"),
        (_mixed_widths, "invalid input"),
        (lambda: ([fresh(5), fresh(5)], [data(5), None]), "invalid input"),
        (lambda: ([fresh(5), fresh(5)], [data(5), np.arange(5)]), "invalid input"),
        (lambda: ([fresh(5), fresh(5)], [data(5), data(5).astype(">f8")]), "invalid input"),
        (lambda: ([fresh(6), fresh(6).reshape(2, 3)], [data(6), data(6).reshape(2, 3)]), "invalid input"),
        (lambda: ([fresh(5), [SENTINEL] * 5], [data(5), data(5)]), "invalid input"),
        (_readonly_output, "invalid input"),
        (_aliased_outputs, "invalid input"),
        (_output_as_input, "invalid input"),
        (_overlapping_outputs, "invalid input"),
    ],
    ids=[
        "more-outputs", "more-inputs", "list-and-array", "array-and-list", "tuples", "numbers",
        "lists-of-numbers", "mixed-widths", "None-element", "int-element", "big-endian-element",
        "2d-element", "list-element", "read-only-output", "same-output-twice", "output-as-input",
        "overlapping-outputs",
    ],
)
def test_call_fails_before_anything_is_written(func, make, message):
    call, _ = func
    rs, xs = make()
    with pytest.raises(ValueError) as info:
        call(rs, xs, 3)
    assert info.value.args == (message,)
    for r in rs if isinstance(rs, (list, tuple)) else [rs]:
        if isinstance(r, np.ndarray):
            assert untouched(r)


def _length_error(r_len, x_len):
    return lambda: (fresh(r_len), data(x_len))


def _reversed_input():
    return lambda: (fresh(6), data(6)[::-1])


def _strided_output():
    return lambda: (fresh(12)[::2], data(6))


@pytest.mark.parametrize(
    "bad, message",
    [
        ({1: _length_error(6, 5)}, "result length (6) should be the same as as input length (5)"),
        ({1: _length_error(5, 6), 3: _length_error(7, 8)}, "result length (5) should be the same as as input length (6)"),
        ({0: _length_error(4, 3), 2: _length_error(9, 8)}, "result length (4) should be the same as as input length (3)"),
        ({2: _reversed_input()}, "invalid input"),
        ({1: _strided_output()}, "invalid input"),
        ({1: _length_error(6, 5), 2: _reversed_input()}, "result length (6) should be the same as as input length (5)"),
        ({1: _reversed_input(), 2: _length_error(6, 5)}, "invalid input"),
    ],
    ids=["length", "two-lengths", "first-set-fails", "reversed-input", "strided-output",
         "length-then-view", "view-then-length"],
)
def test_failing_sets_leave_their_output_and_others_are_written(func, bad, message):
    call, ref = func
    ma_lib.set_ctx(groups=2, flags=SKIP_NAN | STRICT)
    rs, xs = [], []
    for k in range(4):
        r, x = bad[k]() if k in bad else (fresh(6 + k), data(6 + k, seed=k))
        rs.append(r)
        xs.append(x)
    with pytest.raises(ValueError) as info:
        call(rs, xs, 2)
    assert info.value.args == (message,)
    for k, (r, x) in enumerate(zip(rs, xs)):
        if k in bad:
            assert untouched(r.base if r.base is not None else r), f"set {k} was written"
        else:
            assert_same_bits(r, ref(x, 2, groups=2, flags=SKIP_NAN | STRICT))


@pytest.mark.parametrize("periods, exc", [(-1, OverflowError), (2.5, TypeError)])
def test_periods_conversion_comes_first(func, periods, exc):
    call, _ = func
    r = fresh(5)
    with pytest.raises(exc):
        call([r], [data(5)], periods)
    assert untouched(r)


def test_one_debug_record_per_call(func, caplog):
    call, _ = func
    caplog.set_level(logging.DEBUG, logger="morvane.algo_impl")
    ma_lib.set_ctx(groups=2, start=1, flags=1)
    caplog.clear()
    call([fresh(5) for _ in range(8)], [data(5) for _ in range(8)], 2)
    msgs = [rec.getMessage() for rec in caplog.records if rec.name == "morvane.algo_impl"]
    assert msgs == ["current Context { start: 1, groups: 2, flags: 1 }"]
