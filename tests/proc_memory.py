"""The process's memory as the Linux kernel reports it in /proc/self/statm.

Every test that reads /proc does so through here, so that all of them skip the same way where
there is no /proc (macOS, Windows) instead of failing on a missing file.
"""

import os

import pytest

STATM = "/proc/self/statm"

# Why the process's memory cannot be read here, or None where it can.
MISSING = None if os.path.exists(STATM) else "this system has no /proc/self/statm to read the process's memory from"

needs_proc = pytest.mark.skipif(MISSING is not None, reason=MISSING or "")


def _statm_bytes(field: int) -> int:
    if MISSING is not None:
        pytest.skip(MISSING)
    with open(STATM) as f:
        return int(f.read().split()[field]) * os.sysconf("SC_PAGE_SIZE")


def address_space_bytes() -> int:
    """The virtual size of the process (VmSize)."""
    return _statm_bytes(0)


def resident_bytes() -> int:
    """The process's pages in memory (VmRSS)."""
    return _statm_bytes(1)
