import pytest

import morvane_algo as ma_lib


def _reset_context():
    ma_lib.set_ctx(start=0, end=0, groups=0, flags=0)


@pytest.fixture(autouse=True)
def default_context():
    """The context is process-wide: every test starts and ends with the default one."""
    _reset_context()
    yield
    _reset_context()
