from typing import Any, Dict, List, Optional, Union

import numpy as np
import numpy.typing as npt

_Float = Union[npt.NDArray[np.float64], npt.NDArray[np.float32]]
_FloatOrList = Union[_Float, List[npt.NDArray[np.float64]], List[npt.NDArray[np.float32]]]
_Bool = npt.NDArray[np.bool_]
_BoolOrList = Union[_Bool, List[_Bool]]

# The registration table: name -> params, shape, axis, arrays, scalars, float32, in_context.
_functions: Dict[str, Dict[str, Any]]

def set_ctx(
    start: Optional[int] = None,
    end: Optional[int] = None,
    groups: Optional[int] = None,
    flags: Optional[int] = None,
) -> None: ...
def alpha(r: _FloatOrList, input: _FloatOrList, benchmark: _FloatOrList, periods: int) -> None:
    """Rolling Jensen's Alpha of asset returns against benchmark returns."""

def backfill(r: _FloatOrList, input: _FloatOrList) -> None:
    """Forward-fill NaN values with the last valid observation"""

def barslast(r: _FloatOrList, input: _BoolOrList) -> None:
    """Calculate number of bars since last condition true"""

def barssince(r: _FloatOrList, input: _BoolOrList) -> None:
    """Calculate number of bars since first condition true"""

def beta(r: _FloatOrList, input: _FloatOrList, benchmark: _FloatOrList, periods: int) -> None:
    """Rolling Beta coefficient of asset returns against benchmark returns."""

def bins(r: _FloatOrList, input: _FloatOrList, bins: int) -> None:
    """Discretize the input into n bins, the ctx.groups() is the number of groups"""

def bw_split(
    r: _Float, price: _Float, dividend: _Float, transfer_shares: _Float, right_shares: _Float, right_price: _Float
) -> None:
    """Backward split and dividend adjustment"""

def cc_rank(r: _FloatOrList, input: _FloatOrList) -> None:
    """Calculate rank percentage cross group dimension, the ctx.groups() is the number of groups"""

def cc_zscore(r: _FloatOrList, input: _FloatOrList) -> None:
    """Calculate cross-sectional Z-Score across groups at each time step"""

def corr(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Time Series Correlation in moving window on self"""

def corr2(r: _FloatOrList, x: _FloatOrList, y: _FloatOrList, periods: int) -> None:
    """Calculate two series correlation over a moving window"""

def count(r: _FloatOrList, input: _BoolOrList, periods: int) -> None:
    """Calculate number of periods where condition is true in passed `periods` window"""

def count_nans(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Count number of NaN values in a rolling window"""

def cov(r: _FloatOrList, x: _FloatOrList, y: _FloatOrList, periods: int) -> None:
    """Calculate Covariance over a moving window"""

def cross(r: _Bool, a: npt.NDArray[np.float64], b: npt.NDArray[np.float64]) -> None:
    """For 2 arrays A and B, return true if A[i-1] < B[i-1] and A[i] >= B[i]"""

def dma(r: _FloatOrList, input: _FloatOrList, weight: float) -> None:
    """Exponential Moving Average"""

def ema(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Exponential Moving Average (variant of EMA)

    alpha = 2 / (n + 1)

    See https://en.wikipedia.org/wiki/Moving_average#Exponential_moving_average
    """

def entropy(r: _FloatOrList, input: _FloatOrList, periods: int, bins: int) -> None:
    """Calculate rolling Shannon entropy over a moving window"""

def fret(r: _Float, open: _Float, close: _Float, is_calc: _Float, delay: int, periods: int) -> None:
    """Future Return"""

def fw_split(
    r: _Float, price: _Float, dividend: _Float, transfer_shares: _Float, right_shares: _Float, right_price: _Float
) -> None:
    """Forward split and dividend adjustment"""

def group_rank(r: _FloatOrList, category: _FloatOrList, input: _FloatOrList) -> None:
    """Calculate rank percentage within each category group at each time step"""

def group_zscore(r: _FloatOrList, category: _FloatOrList, input: _FloatOrList) -> None:
    """Calculate Z-Score within each category group at each time step"""

def hhv(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Find highest value in a preceding `periods` window"""

def hhvbars(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """The number of periods that have passed since the array reached its `periods` period high"""

def intercept(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Linear Regression Intercept"""

def kurtosis(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate rolling sample excess Kurtosis over a moving window"""

def llv(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Find lowest value in a preceding `periods` window"""

def llvbars(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """The number of periods that have passed since the array reached its periods period low"""

def longcross(r: _Bool, a: npt.NDArray[np.float64], b: npt.NDArray[np.float64], n: int) -> None:
    """For 2 arrays A and B, return true if previous N periods A < B, Current A >= B"""

def lwma(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Linear Weighted Moving Average"""

def ma(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Simple Moving Average, also known as arithmetic moving average"""

def max_drawdown(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Rolling Maximum Drawdown."""

def min_max_diff(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate rolling min-max difference (range) over a moving window"""

def moment(r: _FloatOrList, input: _FloatOrList, periods: int, k: int) -> None:
    """Calculate rolling k-th central moment over a moving window"""

def neutralize(r: _FloatOrList, category: _FloatOrList, input: _FloatOrList) -> None:
    """Neutralize the effect of a categorical variable on a numeric variable"""

def product(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate product of values in preceding `periods` window"""

def quantile(r: _FloatOrList, input: _FloatOrList, periods: int, q: float) -> None:
    """Calculate rolling quantile over a moving window"""

def rank(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate rank in a sliding window with size `periods`"""

def rcross(r: _Bool, a: npt.NDArray[np.float64], b: npt.NDArray[np.float64]) -> None:
    """For 2 arrays A and B, return true if A[i-1] > B[i-1] and A[i] <= B[i]"""

def ref(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Right shift input array by `periods`, r[i] = input[i - periods]"""

def regbeta(r: _FloatOrList, y: _FloatOrList, x: _FloatOrList, periods: int) -> None:
    """Calculate Regression Coefficient (Beta) of Y on X over a moving window"""

def regresi(r: _FloatOrList, y: _FloatOrList, x: _FloatOrList, periods: int) -> None:
    """Calculate Regression Residual of Y on X over a moving window"""

def rlongcross(r: _Bool, a: npt.NDArray[np.float64], b: npt.NDArray[np.float64], n: int) -> None:
    """For 2 arrays A and B, return true if previous N periods A > B, Current A <= B"""

def scan_add(r: _Float, input: _Float, condition: _Bool) -> None:
    """Conditional cumulative add: r[t] = r[t-1] + (cond[t] ? input[t] : 0)"""

def scan_mul(r: _Float, input: _Float, condition: _Bool) -> None:
    """Conditional cumulative multiply: r[t] = r[t-1] * (cond[t] ? input[t] : 1)"""

def sharpe(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Rolling Sharpe Ratio of returns."""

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

def sumif(r: _Float, input: _Float, condition: _Bool, periods: int) -> None:
    """Calculate sum of values in preceding `periods` window where `condition` is true"""

def var(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate Variance over a moving window"""

def weighted_delay(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate weighted delay (exponentially weighted lag)"""

def zscore(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate rolling Z-Score over a moving window"""
