"""Factor series for quantitative research over NumPy arrays.

Every computing function writes its result into a caller-supplied array ``r`` and returns
None. A process-wide context, set with :func:`set_ctx`, says how many securities (blocks) the
arrays hold, which positions of each block to compute, and the behaviour flags.
"""

from . import _algo
from ._algo import *  # noqa: F401,F403  set_ctx and every computing function

#: Windows are made of valid (non-NaN) values only.
SKIP_NAN = 1
#: Results only where the window is complete.
STRICT = 2

__all__ = ["SKIP_NAN", "STRICT", "set_ctx", *_algo._functions]
