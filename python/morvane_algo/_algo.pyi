from typing import Any, Dict, List, Optional, Union

import numpy as np
import numpy.typing as npt

_Float = Union[npt.NDArray[np.float64], npt.NDArray[np.float32]]
_FloatOrList = Union[_Float, List[npt.NDArray[np.float64]], List[npt.NDArray[np.float32]]]
_Bool = npt.NDArray[np.bool_]
_BoolOrList = Union[_Bool, List[_Bool]]

# The registration table: name -> params, shape, axis, arrays, scalars, float32.
_functions: Dict[str, Dict[str, Any]]

def set_ctx(
    start: Optional[int] = None,
    end: Optional[int] = None,
    groups: Optional[int] = None,
    flags: Optional[int] = None,
) -> None: ...
def backfill(r: _FloatOrList, input: _FloatOrList) -> None:
    """Forward-fill NaN values with the last valid observation"""

def barslast(r: _FloatOrList, input: _BoolOrList) -> None:
    """Calculate number of bars since last condition true"""

def barssince(r: _FloatOrList, input: _BoolOrList) -> None:
    """Calculate number of bars since first condition true"""

def count(r: _FloatOrList, input: _BoolOrList, periods: int) -> None:
    """Calculate number of periods where condition is true in passed `periods` window"""

def count_nans(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Count number of NaN values in a rolling window"""

def cross(r: _Bool, a: npt.NDArray[np.float64], b: npt.NDArray[np.float64]) -> None:
    """For 2 arrays A and B, return true if A[i-1] < B[i-1] and A[i] >= B[i]"""

def longcross(r: _Bool, a: npt.NDArray[np.float64], b: npt.NDArray[np.float64], n: int) -> None:
    """For 2 arrays A and B, return true if previous N periods A < B, Current A >= B"""

def ma(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Simple Moving Average, also known as arithmetic moving average"""

def product(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate product of values in preceding `periods` window"""

def rcross(r: _Bool, a: npt.NDArray[np.float64], b: npt.NDArray[np.float64]) -> None:
    """For 2 arrays A and B, return true if A[i-1] > B[i-1] and A[i] <= B[i]"""

def ref(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Right shift input array by `periods`, r[i] = input[i - periods]"""

def rlongcross(r: _Bool, a: npt.NDArray[np.float64], b: npt.NDArray[np.float64], n: int) -> None:
    """For 2 arrays A and B, return true if previous N periods A > B, Current A <= B"""

def scan_add(r: _Float, input: _Float, condition: _Bool) -> None:
    """Conditional cumulative add: r[t] = r[t-1] + (cond[t] ? input[t] : 0)"""

def scan_mul(r: _Float, input: _Float, condition: _Bool) -> None:
    """Conditional cumulative multiply: r[t] = r[t-1] * (cond[t] ? input[t] : 1)"""
