from typing import Any, Dict, List, Optional, Union

import numpy as np
import numpy.typing as npt

_Float = Union[npt.NDArray[np.float64], npt.NDArray[np.float32]]
_FloatOrList = Union[_Float, List[npt.NDArray[np.float64]], List[npt.NDArray[np.float32]]]

# The registration table: name -> params, shape, axis, arrays, scalars, float32.
_functions: Dict[str, Dict[str, Any]]

def set_ctx(
    start: Optional[int] = None,
    end: Optional[int] = None,
    groups: Optional[int] = None,
    flags: Optional[int] = None,
) -> None: ...
def ma(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Simple Moving Average, also known as arithmetic moving average"""

def product(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate product of values in preceding `periods` window"""
