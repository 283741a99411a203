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
def alpha(r: _FloatOrList, input: _FloatOrList, benchmark: _FloatOrList, periods: int) -> None:
    """Rolling Jensen's Alpha of asset returns against benchmark returns."""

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

def ma(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Simple Moving Average, also known as arithmetic moving average"""

def neutralize(r: _FloatOrList, category: _FloatOrList, input: _FloatOrList) -> None:
    """Neutralize the effect of a categorical variable on a numeric variable"""

def product(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Calculate product of values in preceding `periods` window"""

def sharpe(r: _FloatOrList, input: _FloatOrList, periods: int) -> None:
    """Rolling Sharpe Ratio of returns."""
