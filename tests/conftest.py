import os

import pytest
from hypothesis import settings

import morvane_algo as ma_lib

# CI draws the same examples on every run; a developer's runs keep exploring.
settings.register_profile("ci", derandomize=True, print_blob=True)
if os.environ.get("CI"):
    settings.load_profile("ci")


def _reset_context():
    ma_lib.set_ctx(start=0, end=0, groups=0, flags=0)


@pytest.fixture(autouse=True)
def default_context():
    """The context is process-wide: every test starts and ends with the default one."""
    _reset_context()
    yield
    _reset_context()
