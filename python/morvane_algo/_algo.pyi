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
def corr(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Time Series Correlation in moving window on self"""

def corr2(r: _FloatOrList, x: _FloatOrList, y: _FloatOrList, periods: int) -> None:
    """Calculate two series correlation over a moving window"""

def cov(r: _FloatOrList, x: _FloatOrList, y: _FloatOrList, periods: int) -> None:
    """Calculate Covariance over a moving window"""

def intercept(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Linear Regression Intercept"""

def ma(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Simple Moving Average, also known as arithmetic moving average"""

def product(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate product of values in preceding `periods` window"""

def regbeta(r: _FloatOrList, y: _FloatOrList, x: _FloatOrList, periods: int) -> None:
    """Calculate Regression Coefficient (Beta) of Y on X over a moving window"""

def regresi(r: _FloatOrList, y: _FloatOrList, x: _FloatOrList, periods: int) -> None:
    """Calculate Regression Residual of Y on X over a moving window"""

def slope(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Linear Regression Slope"""

def stddev(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate Standard Deviation over a moving window"""

def var(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate Variance over a moving window"""
