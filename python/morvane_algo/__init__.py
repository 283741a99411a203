"""Factor series for quantitative research over NumPy arrays.

Every computing function writes its result into a caller-supplied array ``r`` and returns
None. A process-wide context, set with :func:`set_ctx`, says how many securities (blocks) the
arrays hold, which positions of each block to compute, and the behaviour flags.

:mod:`morvane_algo.panel` has every function for 2-D panels (securities x time) and pandas
frames, returning its result; :func:`context` sets the context for a ``with`` block;
:mod:`morvane_algo.dask` (with the ``dask`` extra) runs the functions on Dask arrays;
:mod:`morvane_algo.evaluation` evaluates factor panels across the securities of each time step
(cross-sectional mean, winsorizing, IC and rank IC); :mod:`morvane_algo.factors` computes factor
sets (qlib's Alpha158).
"""

from . import _algo
from ._algo import *  # noqa: F401,F403  every computing function
from ._context import Context, context, set_ctx  # set_ctx remembers what it set
from . import panel  # noqa: E402
from . import evaluation  # noqa: E402  also loads the module _evaluation
from . import factors  # noqa: E402  also loads the module _factors

#: Windows are made of valid (non-NaN) values only.
SKIP_NAN = 1
#: Results only where the window is complete.
STRICT = 2
#: The positions window: the valid values among the last n positions, a result wherever at least
#: one of them (with STRICT: all n; with ``k << 32`` added: k) is valid.
POSITIONS = 4

__all__ = ["SKIP_NAN", "STRICT", "POSITIONS", "Context", "context", "evaluation", "factors", "panel", "set_ctx", *_algo._functions]
