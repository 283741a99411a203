"""Python threads calling every function and set_ctx at once; processes forked after pool use."""

import logging
import os
import re
import signal
import sys
import threading
import time

import numpy as np
import pytest

import calls
from calls import NAMES, fresh_output, function, info, is_output, outcome, set_context, widths

LOGGER = "morvane.algo_impl"

# Contexts told apart by their display form (which leaves out `end`): `end` follows from the rest.
CONTEXTS = [
    dict(start=start, end=end, groups=groups, flags=flags)
    for start, end in [(0, 0), (3, -2), (-40, 0), (50, 60)]
    for groups in (0, 1, 5, 37)
    for flags in (0, 1, 2, 3)
]
SHOWN = re.compile(r"current Context \{ start: (-?\d+), groups: (\d+), flags: (\d+) \}")


def context_of(message):
    start, groups, flags = map(int, SHOWN.fullmatch(message).groups())
    [ctx] = [c for c in CONTEXTS if (c["start"], c["groups"], c["flags"]) == (start, groups, flags)]
    return ctx


class ThreadLog(logging.Handler):
    """The context every call saw, in call order per thread."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.seen = {}

    def emit(self, record):
        self.seen.setdefault(record.thread, []).append(record.getMessage())


def random_call(rng):
    name = NAMES[rng.integers(len(NAMES))]
    dtype = widths(name)[rng.integers(len(widths(name)))]
    n = int(rng.integers(0, 400))
    if info(name)["axis"] == "cross_section":
        n -= n % 185  # a whole number of time steps for every block count above
    return name, calls.arrays_for(name, rng, n, dtype), calls.scalars_for(name, rng)


def test_threads_calling_and_setting_the_context_at_once():
    logger = logging.getLogger(LOGGER)
    handler = ThreadLog()
    old_level, old_interval = logger.level, sys.getswitchinterval()
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    sys.setswitchinterval(1e-6)
    done, errors = {}, []

    def worker(k):
        rng = np.random.default_rng(k)
        mine = done.setdefault(threading.get_ident(), [])
        try:
            for _ in range(150):
                if rng.random() < 0.3:
                    set_context(**CONTEXTS[rng.integers(len(CONTEXTS))])
                name, arrays, params = random_call(rng)
                result = outcome(function(name), *arrays, *params)
                mine.append((name, arrays, params, result))
        except BaseException as e:  # noqa: BLE001  reported below, on the main thread
            errors.append(e)

    try:
        threads = [threading.Thread(target=worker, args=(k,)) for k in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=300)
        assert not any(t.is_alive() for t in threads), "a thread is stuck"
    finally:
        logger.removeHandler(handler)
        logger.setLevel(old_level)
        sys.setswitchinterval(old_interval)
    assert not errors, errors

    checked = 0
    for ident, made in done.items():
        seen = handler.seen.get(ident, [])
        assert len(seen) == len(made), "one debug record per call"
        for message, (name, arrays, params, result) in zip(seen, made):
            # the same call made alone under the context that call saw
            alone = [fresh_output(k, len(a), a.dtype) if is_output(k) else a for k, a in zip(info(name)["arrays"], arrays)]
            set_context(**context_of(message))
            assert outcome(function(name), *alone, *params) == result, name
            for a, b in zip(arrays, alone):
                calls.assert_same_bits(a, b, name)
            checked += 1
    assert checked == 6 * 150


def wait_for(pid, seconds):
    """The child's exit status, or kill it and fail if it has not ended in time (a deadlock)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    pytest.fail("the forked child did not finish: deadlock in the pool?")


def panel_results(seed):
    """Every function once over a panel big enough to use the pool, as bytes of its outputs."""
    rng = np.random.default_rng(seed)
    out = []
    for name in NAMES:
        arrays = calls.arrays_for(name, rng, 64 * 50, np.float64)
        set_context(groups=64, flags=1)
        out.append((outcome(function(name), *arrays, *calls.scalars_for(name, rng)), [calls.bits(a) for a in arrays]))
        set_context()
        if calls.has_list_mode(name):
            sets = [calls.arrays_for(name, rng, 300, np.float64) for _ in range(5)]
            columns = [[s[j] for s in sets] for j in range(len(sets[0]))]
            out.append((outcome(function(name), *columns, *calls.scalars_for(name, rng)), [calls.bits(a) for s in sets for a in s]))
    return out


def fork_and_check(expected):
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            code = 0 if panel_results(7) == expected else 3
        finally:
            os._exit(code)
    return wait_for(pid, 120)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_fork_after_the_pool_has_run():
    expected = panel_results(7)
    for round in range(5):
        assert panel_results(7) == expected  # the pool has been used right before the fork
        assert fork_and_check(expected) == 0, f"the child computed wrongly (round {round})"
    assert panel_results(7) == expected  # and the parent's pool still works


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
@pytest.mark.skipif(
    sys.implementation.name == "pypy",
    reason="a PyPy child forked while another Python thread runs hangs in PyPy itself, with "
    "MORVANE_ALGO_NUM_THREADS=1 (no worker pool) as well",
)
def test_fork_while_another_thread_keeps_the_pool_busy():
    expected = panel_results(7)
    stop = threading.Event()

    def keep_busy():
        while not stop.is_set():
            panel_results(3)

    busy = threading.Thread(target=keep_busy)
    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    busy.start()
    try:
        # forks land between that thread's calls, while workers may still be leaving its jobs
        codes = [fork_and_check(expected) for _ in range(15)]
    finally:
        stop.set()
        busy.join(timeout=120)
        sys.setswitchinterval(old_interval)
    assert codes == [0] * 15
    assert panel_results(7) == expected
