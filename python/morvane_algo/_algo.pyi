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

def dma(r: _FloatOrList, input: _FloatOrList, weight: float) -> None:
    """Exponential Moving Average"""

def ema(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Exponential Moving Average (variant of EMA)

    alpha = 2 / (n + 1)

    See https://en.wikipedia.org/wiki/Moving_average#Exponential_moving_average
    """

def intercept(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Linear Regression Intercept"""

def kurtosis(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate rolling sample excess Kurtosis over a moving window"""

def lwma(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Linear Weighted Moving Average"""

def ma(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Simple Moving Average, also known as arithmetic moving average"""

def moment(r: _FloatOrList, input: _FloatOrList, periods: int, k: int) -> None:
    """Calculate rolling k-th central moment over a moving window"""

def product(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate product of values in preceding `periods` window"""

def regbeta(r: _FloatOrList, y: _FloatOrList, x: _FloatOrList, periods: int) -> None:
    """Calculate Regression Coefficient (Beta) of Y on X over a moving window"""

def regresi(r: _FloatOrList, y: _FloatOrList, x: _FloatOrList, periods: int) -> None:
    """Calculate Regression Residual of Y on X over a moving window"""

def skewness(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate rolling sample Skewness over a moving window"""

def slope(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Linear Regression Slope"""

def sma(r: _FloatOrList, input: _FloatOrList, n: int, m: int) -> None:
    """Exponential Moving Average (variant of well-known EMA) weight = m / n"""

def stddev(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate Standard Deviation over a moving window"""

def sum(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate sum of values in preceding `periods` window"""

def sumbars(r: _FloatOrList, input: _FloatOrList, amount: float) -> None:
    """Calculate number of periods (bars) backwards until the sum of values is greater than or equal to `amount`"""

def sumif(r: _Float, input: _Float, condition: npt.NDArray[np.bool_], periods: int) -> None:
    """Calculate sum of values in preceding `periods` window where `condition` is true"""

def var(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate Variance over a moving window"""

def zscore(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate rolling Z-Score over a moving window"""
