from typing import List, Optional, Union

import numpy as np
import numpy.typing as npt

_Float = Union[npt.NDArray[np.float64], npt.NDArray[np.float32]]
_FloatOrList = Union[_Float, List[npt.NDArray[np.float64]], List[npt.NDArray[np.float32]]]

def set_ctx(
    start: Optional[int] = None,
    end: Optional[int] = None,
    groups: Optional[int] = None,
    flags: Optional[int] = None,
) -> None: ...
def entropy(r: _FloatOrList, input: _FloatOrList, periods: int, bins: int) -> None:
    """Calculate rolling Shannon entropy over a moving window"""

def hhv(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Find highest value in a preceding `periods` window"""

def hhvbars(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """The number of periods that have passed since the array reached its `periods` period high"""

def llv(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Find lowest value in a preceding `periods` window"""

def llvbars(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """The number of periods that have passed since the array reached its periods period low"""

def ma(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Simple Moving Average, also known as arithmetic moving average"""

def max_drawdown(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Rolling Maximum Drawdown."""

def min_max_diff(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate rolling min-max difference (range) over a moving window"""

def product(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate product of values in preceding `periods` window"""

def quantile(r: _FloatOrList, input: _FloatOrList, periods: int, q: float) -> None:
    """Calculate rolling quantile over a moving window"""

def rank(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate rank in a sliding window with size `periods`"""

def weighted_delay(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate weighted delay (exponentially weighted lag)"""
