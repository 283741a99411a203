"""What ``help()`` says about every generated function: one entry per function of the registration
tables (``_algo``'s and ``_evaluation``'s), each with every section of :data:`SECTIONS`.

The generators of :mod:`morvane_algo.panel`, :mod:`morvane_algo.evaluation` and
:mod:`morvane_algo.dask` read this table; tests/test_panel_docs.py checks that every function of
both tables has an entry with every section and runs every example. n is ``periods``, i the
current position of a security's series (counted from its first time step), m the number of
values a result is computed from. The examples take ``import numpy as np`` and ``from morvane_algo
import panel, evaluation``.
"""

from typing import Dict, Tuple

#: The sections of an entry, in the order ``help()`` shows them, with their headings.
SECTIONS: Tuple[Tuple[str, str], ...] = (
    ("computes", "Computes"),
    ("windows", "Windows"),
    ("nan", "NaN"),
    ("first", "First positions"),
    ("divisor", "Divisor"),
    ("ties", "Ties"),
    ("example", "Example"),
)

# ---------------------------------------------------------------- phrases shared by several entries

_RANGE = (" start/end: only positions start … end − 1 of each security are computed; the others hold "
          "NaN.")
_HISTORY = "positions before `start` take part as history (never before the security's first time step)"
_FIXED_PARTIAL = ("Default: the n positions i − n + 1 … i; " + _HISTORY + ". strict=True: a result only "
                  "where that window is full (i ≥ n − 1).")
_FIXED_FULL = ("Default: the n positions i − n + 1 … i, full windows only (i ≥ n − 1); " + _HISTORY + ". "
               "strict=True changes nothing (there are no partial windows).")
_SKIP = ("skip_nan=True: the last n valid values up to i, NaN positions passed over, from `start` on (no "
         "history); with strict=True as well, a result only where the n positions ending at i are all valid "
         "and at or after `start`.")
_POSITIONS = ("min_count=k (1 ≤ k ≤ n): the valid values among positions i − n + 1 … i (history before "
              "`start` included), a result wherever at least k of them are valid, whatever the value at i.")
_POSITIONS_CURRENT = ("min_count=k (1 ≤ k ≤ n): the valid values among positions i − n + 1 … i (history "
                      "before `start` included), a result wherever at least k of them are valid and the value "
                      "at i is valid.")
_NO_SKIP = " skip_nan has no effect."
_NO_WINDOW_FLAGS = "No window: skip_nan and strict have no effect."
_NAN_FIXED = ("Default window: a NaN at i, or anywhere in the window, gives NaN (for the n positions from it). "
              "skip_nan=True: a NaN at i gives NaN; inside the window it is passed over. min_count: NaN values "
              "are left out.")
_FIRST_PARTIAL = ("Without strict, the first positions of a security hold the result over positions 0 … i (a "
                  "partial window); strict=True leaves positions 0 … n − 2 NaN.")
_NO_DIVISOR_SUM = "None: a sum, nothing is divided."
_NO_TIES = "No ranking: equal values are ordinary values."
_CROSS_SECTION = ("No window: the cross-section of each time step, the values of every security at that "
                  "step in security order. Every time step is computed whatever skip_nan and strict say and, "
                  "with two or more securities, whatever start and end say.")
_EVALUATION = ("No window: the cross-section of each time step, the valid values of every security at that "
               "step in security order. Every time step is computed; there is no window keyword.")

# ---------------------------------------------------------------- the table

DOCS: Dict[str, Dict[str, object]] = {
    "alpha": dict(
        computes="Jensen's alpha of the returns y (`input`) against the benchmark returns x: the intercept of "
                 "the least-squares line of y on x over the window's m valid pairs, b = (Σxy·m − Σx·Σy) / "
                 "(Σx²·m − Σx·Σx), then (Σy − Σx·b) / m. No risk-free rate, no annualisation. periods < 2 "
                 "raises ValueError.",
        windows="Default: positions max(i − n + 1, 0) … i, " + _HISTORY + "; strict=True: only full windows "
                "(i ≥ n − 1). skip_nan=True: walks back from i to the security's first time step (before "
                "`start` too) until n valid pairs are found; with strict=True as well, a result only where the "
                "n positions ending at i are all valid. " + _POSITIONS + _RANGE,
        nan="A pair with a NaN in either series is no observation. Default window: a NaN pair at i or in the "
            "window gives NaN. skip_nan=True: a NaN pair at i gives NaN; earlier ones are passed over. "
            "min_count: NaN pairs are left out.",
        first="Without strict, the first positions use the partial window from the security's first time step, "
              "from 2 pairs on (position 0 is NaN); strict=True leaves positions 0 … n − 2 NaN.",
        divisor="m (the intercept of a least-squares line); a benchmark without spread in the window (zero "
                "denominator) gives NaN.",
        ties=_NO_TIES,
        example=("y, x = np.array([2.0, 4, 6, 9]), np.array([1.0, 2, 3, 4])",
                 "panel.alpha(y, x, 3)",
                 "array([        nan,  0.        ,  0.        , -1.16666667])"),
    ),
    "backfill": dict(
        computes="The last valid value carried forward over NaN gaps: r[i] = x[i] where it is valid, else the "
                 "last valid value met since `start`.",
        windows=_NO_WINDOW_FLAGS + " start/end: the carrying begins at `start` (a value before it is never "
                "carried in); positions before `start` and from `end` on hold NaN.",
        nan="A NaN at i takes the last valid value; NaN values before the first valid one (since `start`) stay "
            "NaN.",
        first="NaN until the first valid value at or after `start`.",
        divisor="None: values are copied.",
        ties=_NO_TIES,
        example=("x = np.array([np.nan, 1.0, np.nan, np.nan, 3, np.nan])",
                 "panel.backfill(x)",
                 "array([nan,  1.,  1.,  1.,  3.,  3.])"),
    ),
    "barslast": dict(
        computes="Bars since the last true condition: 0 where the condition is true, i − p after it, p the last "
                 "true position at or before i.",
        windows=_NO_WINDOW_FLAGS + " start/end: only conditions at or after `start` are seen, and only positions "
                "start … end − 1 are computed; the others hold NaN.",
        nan="Conditions are booleans (nonzero integers are true): there is no NaN input. The result is NaN "
            "until the first true condition.",
        first="NaN until the first true condition at or after `start`.",
        divisor="None: a count of bars.",
        ties="No ranking.",
        example=("c = np.array([False, True, False, False, True])",
                 "panel.barslast(c)",
                 "array([nan,  0.,  1.,  2.,  0.])"),
    ),
    "barssince": dict(
        computes="Bars since the first true condition: i − p, p the first true position at or after `start`, "
                 "whatever the conditions after it.",
        windows=_NO_WINDOW_FLAGS + " start/end: only conditions at or after `start` are seen, and only positions "
                "start … end − 1 are computed; the others hold NaN.",
        nan="Conditions are booleans (nonzero integers are true): there is no NaN input. The result is NaN "
            "until the first true condition.",
        first="NaN until the first true condition at or after `start`, 0 there.",
        divisor="None: a count of bars.",
        ties="No ranking.",
        example=("c = np.array([False, True, False, False, True])",
                 "panel.barssince(c)",
                 "array([nan,  0.,  1.,  2.,  3.])"),
    ),
    "beta": dict(
        computes="The beta of the returns y (`input`) against the benchmark returns x: the least-squares slope "
                 "of y on x over the window's m valid pairs, (Σxy·m − Σx·Σy) / (Σx²·m − Σx·Σx). periods < 2 "
                 "raises ValueError.",
        windows="Default: positions max(i − n + 1, 0) … i, " + _HISTORY + "; strict=True: only full windows "
                "(i ≥ n − 1). skip_nan=True: walks back from i to the security's first time step (before "
                "`start` too) until n valid pairs are found; with strict=True as well, a result only where the "
                "n positions ending at i are all valid. " + _POSITIONS + _RANGE,
        nan="A pair with a NaN in either series is no observation. Default window: a NaN pair at i or in the "
            "window gives NaN. skip_nan=True: a NaN pair at i gives NaN; earlier ones are passed over. "
            "min_count: NaN pairs are left out.",
        first="Without strict, the first positions use the partial window from the security's first time step, "
              "from 2 pairs on (position 0 is NaN); strict=True leaves positions 0 … n − 2 NaN.",
        divisor="None of m or m − 1 (they cancel in the ratio); a benchmark without spread in the window (zero "
                "denominator) gives NaN.",
        ties=_NO_TIES,
        example=("y, x = np.array([2.0, 4, 6, 9]), np.array([1.0, 2, 3, 4])",
                 "panel.beta(y, x, 3)",
                 "array([nan, 2. , 2. , 2.5])"),
    ),
    "bins": dict(
        computes="Equal-population buckets across the securities of each time step: with the cross-section "
                 "sorted (NaN first, then ascending) and N its number of securities, NaN included, a run of "
                 "equal values at sorted places s … x − 1 gets floor((average place) · bins / N), the average "
                 "place being (s + x + 1)/2 − 1, capped at bins − 1. bins=0 writes 0 everywhere. The length "
                 "must be whole time steps.",
        windows=_CROSS_SECTION + " With one security every value gets bucket 0 (NaN stays NaN), whatever start "
                "and end say.",
        nan="A NaN value gets NaN, and counts in N at the lowest places, so the numbers of a cross-section with "
            "NaN values start at a higher place (low buckets may stay empty).",
        first="Not a window: the first time steps are computed like any other.",
        divisor="N, the number of securities of the time step, NaN values included.",
        ties="Equal values (==, −0 equal to +0) share one bucket, that of their average place.",
        example=("x = np.array([[1.0], [2.0], [3.0], [4.0]])",
                 "panel.bins(x, 2).ravel()",
                 "array([0., 0., 1., 1.])"),
    ),
    "bw_split": dict(
        computes="Backward adjustment of prices for dividends, bonus (transfer) shares and rights issues: the "
                 "first bar of the range keeps its price and every event bar j (dividend d, transfer shares t "
                 "or rights shares q not 0) restates the bars from j on as (d + F·price) − R, F = 1 + t + q, "
                 "R = q · right_price, latest event first.",
        windows=_NO_WINDOW_FLAGS + " start/end: the range start … end − 1 is adjusted (an event on its first "
                "bar, or outside it, is not applied); bars outside it hold NaN. The length must be whole "
                "securities.",
        nan="A NaN price stays NaN and is passed over by every adjustment; NaN action values count as 0.",
        first="The first bar of the range keeps its price.",
        divisor="None: the backward step multiplies by F.",
        ties="No ranking.",
        example=("price, zero, shares = np.array([10.0, 10, 5, 5]), np.zeros(4), np.array([0, 0, 1.0, 0])",
                 "panel.bw_split(price, zero, shares, zero, zero)",
                 "array([10., 10., 10., 10.])"),
    ),
    "cc_demean": dict(
        computes="Each value minus the mean of the valid values of its time step: v − S/m, S their sum in "
                 "security order, m their number.",
        windows=_EVALUATION,
        nan="A NaN value stays NaN and takes no part in the mean.",
        first="Not a window: every time step is computed alike.",
        divisor="m, the number of valid values of the time step.",
        ties=_NO_TIES,
        example=("x = np.array([[1.0, 4], [3, np.nan], [5, 8]])",
                 "evaluation.cc_demean(x)",
                 "array([[-2., -2.],\n       [ 0., nan],\n       [ 2.,  2.]])"),
    ),
    "cc_mean": dict(
        computes="The mean of the valid values of each time step, S/m (S their sum in security order), written "
                 "at every security of the step.",
        windows=_EVALUATION,
        nan="NaN values take no part; a NaN position gets the mean all the same. A time step without a valid "
            "value gives NaN.",
        first="Not a window: every time step is computed alike.",
        divisor="m, the number of valid values of the time step.",
        ties=_NO_TIES,
        example=("x = np.array([[1.0, 4], [3, np.nan], [5, 8]])",
                 "evaluation.cc_mean(x)",
                 "array([[3., 6.],\n       [3., 6.],\n       [3., 6.]])"),
    ),
    "cc_rank": dict(
        computes="The percentile rank of each value among the valid values of its time step: (average 1-based "
                 "rank of its run of equal values) / m, in (0, 1]; the largest gets 1.",
        windows=_CROSS_SECTION + " With one security: 1 for a valid value, 0 for NaN, at positions "
                "start … end − 1 (NaN elsewhere).",
        nan="A NaN value gets NaN and does not count in m.",
        first="Not a window: the first time steps are computed like any other.",
        divisor="m, the number of valid values of the time step (NaN values not counted).",
        ties="Equal values (==, −0 equal to +0) share the average of their ranks: (1, 1, 2) gives "
             "(0.5, 0.5, 1).",
        example=("x = np.array([[3.0], [1.0], [2.0]])",
                 "panel.cc_rank(x).ravel()",
                 "array([1.        , 0.33333333, 0.66666667])"),
    ),
    "cc_zscore": dict(
        computes="The z-score of each value among the valid values of its time step: (v − S/m) / √w, "
                 "w = (Q − S·S/m) / (m − 1), S and Q the sum and the sum of squares in security order.",
        windows=_CROSS_SECTION + " With one security every result is NaN.",
        nan="A NaN value gets NaN and takes no part. A time step with fewer than 2 valid values gives NaN "
            "everywhere.",
        first="Not a window: the first time steps are computed like any other.",
        divisor="m − 1 (the sample variance); a variance that is negative or below the type's epsilon gives 0 "
                "at every valid value.",
        ties=_NO_TIES,
        example=("x = np.array([[1.0], [np.nan], [3.0]])",
                 "panel.cc_zscore(x).ravel()",
                 "array([-0.70710678,         nan,  0.70710678])"),
    ),
    "corr": dict(
        computes="The correlation of the series with time: the values of the window at time indices "
                 "k = 0 … m − 1 (oldest first), (Sky·m − Sy·Sk) / √(Dk·(Syy·m − Sy·Sy)) with Sk = Σk, "
                 "Dk = Σk²·m − Sk·Sk. Not clamped to [−1, 1].",
        windows=_FIXED_FULL + " " + _SKIP + " There the time index counts valid values only (gaps are closed). "
                + _POSITIONS + " There the values keep their places in the window as time indices." + _RANGE,
        nan=_NAN_FIXED,
        first="The default window gives NaN at positions 0 … n − 2; skip_nan without strict gives a result "
              "from the second valid value on.",
        divisor="None: a ratio; a window without spread (zero under the root) gives NaN. periods < 2 gives "
                "NaN everywhere.",
        ties=_NO_TIES,
        example=("x = np.array([1.0, 2, 3, 2, 1])",
                 "panel.corr(x, 3)",
                 "array([nan, nan,  1.,  0., -1.])"),
    ),
    "corr2": dict(
        computes="The Pearson correlation of x and y over the window's m valid pairs: (Σxy − Σx·Σy/m) / "
                 "√(Sxx·Syy), Sxx = Σx² − Σx·Σx/m and Syy likewise (each 0 when negative). Not clamped to "
                 "[−1, 1].",
        windows=_FIXED_FULL + " " + _SKIP + " " + _POSITIONS + _RANGE,
        nan="A pair with a NaN in either series is no observation. " + _NAN_FIXED.replace("a NaN", "a NaN pair"),
        first="The default window gives NaN at positions 0 … n − 2; skip_nan without strict gives a result "
              "from the second valid pair on.",
        divisor="None (m and m − 1 cancel); a window where either series is constant (root not above the "
                "type's epsilon) gives NaN.",
        ties=_NO_TIES,
        example=("x, y = np.array([1.0, 2, 3, 4]), np.array([2.0, 4, 5, 9])",
                 "panel.corr2(x, y, 3)",
                 "array([       nan,        nan, 0.98198051, 0.94491118])"),
    ),
    "count": dict(
        computes="The number of true conditions among the last n positions; periods=0 gives the running count "
                 "from `start`.",
        windows="Default: the n positions i − n + 1 … i; " + _HISTORY + ". strict=True: a result only where "
                "the window is full (i ≥ n − 1)." + _NO_SKIP + _RANGE,
        nan="Conditions are booleans (nonzero integers are true): there is no NaN input.",
        first=_FIRST_PARTIAL,
        divisor=_NO_DIVISOR_SUM,
        ties="No ranking.",
        example=("c = np.array([True, False, True, True])",
                 "panel.count(c, 3)",
                 "array([1., 1., 2., 2.])"),
    ),
    "count_nans": dict(
        computes="The number of NaN values among the last n positions (0 for periods=0).",
        windows="Default: the n positions i − n + 1 … i; " + _HISTORY + ". strict=True: a result only where "
                "the window is full (i ≥ n − 1)." + _NO_SKIP + " " + _POSITIONS + _RANGE,
        nan="NaN values are what is counted; a NaN at i counts too. With min_count, NaN where fewer than k "
            "values of the window are valid.",
        first=_FIRST_PARTIAL,
        divisor=_NO_DIVISOR_SUM,
        ties="No ranking.",
        example=("x = np.array([1.0, np.nan, np.nan, 4])",
                 "panel.count_nans(x, 2)",
                 "array([0., 1., 2., 1.])"),
    ),
    "cov": dict(
        computes="The sample covariance of x and y over the window's m valid pairs: (Σxy − Σy·Σx/m) / (m − 1).",
        windows=_FIXED_FULL + " " + _SKIP + " " + _POSITIONS + _RANGE,
        nan="A pair with a NaN in either series is no observation. " + _NAN_FIXED.replace("a NaN", "a NaN pair"),
        first="The default window gives NaN at positions 0 … n − 2; skip_nan without strict gives a result "
              "from the second valid pair on.",
        divisor="m − 1 (sample covariance). periods 0 or 1 gives NaN everywhere.",
        ties=_NO_TIES,
        example=("x, y = np.array([1.0, 2, 3, 4]), np.array([2.0, 4, 5, 9])",
                 "panel.cov(x, y, 3)",
                 "array([nan, nan, 1.5, 2.5])"),
    ),
    "cross": dict(
        computes="True where a crosses b upwards: a[i − 1] < b[i − 1] and a[i] ≥ b[i]. float64 inputs; a "
                 "boolean result.",
        windows="Default: the pair before i, even before `start`. skip_nan=True: the last valid pair since "
                "`start` instead. strict has no effect. start/end: only positions start … end − 1 can be "
                "true; the others are False.",
        nan="Default: a NaN in either pair gives False. skip_nan=True: a NaN pair is passed over (False) and "
            "the crossing is judged against the last valid pair.",
        first="A security's first time step is never true (nor, with skip_nan, its first valid pair since "
              "`start`).",
        divisor="None: a comparison.",
        ties="a[i] equal to b[i] counts as crossed (≥); equal values before do not count as below.",
        example=("a, b = np.array([1.0, 2, 3]), np.array([2.0, 2, 2])",
                 "panel.cross(a, b)",
                 "array([False,  True, False])"),
    ),
    "dma": dict(
        computes="The exponential average r = α·x + (1 − α)·r_prev with α = `weight` (0 ≤ weight ≤ 1, else "
                 "ValueError), seeded with the security's first value.",
        windows="A recursion over every value, not a window: strict has no effect. skip_nan=True: a NaN gives "
                "NaN and leaves the average as it was. start/end: positions before `start` hold NaN; from "
                "`start` to the security's last time step every position is computed, whatever `end` says; "
                "values between the first and `start` never enter.",
        nan="Default: a NaN enters the recursion and every later result of the security is NaN. skip_nan=True: "
            "the NaN is skipped. A NaN first value makes every result NaN in both modes.",
        first="The first position holds the first value (the seed).",
        divisor="None: weights α and 1 − α.",
        ties=_NO_TIES,
        example=("x = np.array([2.0, 4, 6, 8])",
                 "panel.dma(x, 0.5)",
                 "array([2.  , 3.  , 4.5 , 6.25])"),
    ),
    "ema": dict(
        computes="The exponential average r = α·x + (1 − α)·r_prev with α = 2 / (n + 1), seeded with the "
                 "security's first value. periods=0 raises ValueError.",
        windows="A recursion over every value, not a window. strict=True: positions 0 … n − 2 hold NaN and "
                "restart the recursion (the first result, at n − 1, is α·x[n − 1] + (1 − α)·x[n − 2]). "
                "skip_nan=True: a NaN gives NaN and leaves the average as it was. start/end: positions before "
                "`start` hold NaN; from `start` to the security's last time step every position is computed, "
                "whatever `end` says; values between the first and `start` never enter.",
        nan="Default: a NaN enters the recursion and every later result of the security is NaN. skip_nan=True: "
            "the NaN is skipped. A NaN first value makes every result NaN (unless strict's warm-up reseeds).",
        first="The first position holds the first value (the seed); strict=True leaves positions 0 … n − 2 "
              "NaN.",
        divisor="None: weights α and 1 − α.",
        ties=_NO_TIES,
        example=("x = np.array([2.0, 4, 6, 8])",
                 "panel.ema(x, 3)",
                 "array([2.  , 3.  , 4.5 , 6.25])"),
    ),
    "entropy": dict(
        computes="The Shannon entropy (natural log) of the window's valid values sorted into `bins` equal-width "
                 "bins between their minimum and maximum (bins=0 means 10): −Σ p·ln p over non-empty bins, "
                 "p = count / m. Between 0 and ln(min(bins, m)).",
        windows="Default: positions max(i − n + 1, 0) … i, " + _HISTORY + "; the window's valid values are "
                "used. strict=True: a result only from i ≥ n − 1 on." + _NO_SKIP + " " + _POSITIONS + _RANGE,
        nan="A NaN at i gives NaN (except with min_count); NaN values inside the window are left out.",
        first="Without strict, partial windows from the security's first time step: one value, or values all "
              "equal, give 0. strict=True leaves positions 0 … n − 2 NaN.",
        divisor="m, the number of valid values (for the frequencies).",
        ties="Equal values fall into the same bin; the maximum goes into the last bin.",
        example=("x = np.array([1.0, 2, 3, 4])",
                 "panel.entropy(x, 4, 2)",
                 "array([0.        , 0.69314718, 0.63651417, 0.69314718])"),
    ),
    "fret": dict(
        computes="The forward return label: buy at the open of bar i + delay, sell at the close of bar "
                 "i + delay + periods − 1: (close[k] − open[j]) / open[j], where is_calc[j] is true (nonzero). "
                 "It reads values after i. The length must be whole securities.",
        windows=_NO_WINDOW_FLAGS + " start/end: positions start … end − 1 are computed, and the exit bar must "
                "lie before `end`: the last delay + periods − 1 positions of the range hold NaN.",
        nan="A NaN open or close, an open of 0 and a false or NaN is_calc at the entry bar give NaN.",
        first="Not a window: the last positions of each security, where the exit bar would pass its end, hold "
              "NaN. periods=0 gives NaN everywhere.",
        divisor="open at the entry bar.",
        ties="No ranking.",
        example=("o, c, ok = np.array([10.0, 11, 12, 13]), np.array([11.0, 12, 13, 14]), np.ones(4)",
                 "panel.fret(o, c, ok, 1, 2)",
                 "array([0.18181818, 0.16666667,        nan,        nan])"),
    ),
    "fw_split": dict(
        computes="Forward adjustment of prices for dividends, bonus (transfer) shares and rights issues: the "
                 "last bar of the range keeps its price and every event bar j (dividend d, transfer shares t or "
                 "rights shares q not 0) restates the bars before j as (R + (price − d)) / F, F = 1 + t + q, "
                 "R = q · right_price, earliest event first.",
        windows=_NO_WINDOW_FLAGS + " start/end: the range start … end − 1 is adjusted (an event on its first "
                "bar, or outside it, is not applied); bars outside it hold NaN. The length must be whole "
                "securities.",
        nan="A NaN price stays NaN and is passed over by every adjustment; NaN action values count as 0.",
        first="An event on the first bar of the range has no effect.",
        divisor="F = 1 + transfer_shares + right_shares of each event.",
        ties="No ranking.",
        example=("price, zero, shares = np.array([10.0, 10, 5, 5]), np.zeros(4), np.array([0, 0, 1.0, 0])",
                 "panel.fw_split(price, zero, shares, zero, zero)",
                 "array([5., 5., 5., 5.])"),
    ),
    "group_rank": dict(
        computes="The percentile rank of each value within its category at its time step: (average 1-based "
                 "rank of its run of equal values) / u, u the category's members; a category of one member "
                 "gives 0.5. Categories are float labels compared with ==.",
        windows=_CROSS_SECTION + " With one security: 0.5 wherever label and value are valid, whatever start "
                "and end say.",
        nan="A NaN label or value gives NaN and is no member of any category.",
        first="Not a window: the first time steps are computed like any other.",
        divisor="u, the number of members of the category at that time step.",
        ties="Equal values (==) share the average of their ranks: values (5, 5, 7) in one category give "
             "(0.5, 0.5, 1).",
        example=("label, x = np.array([[1.0], [1.0], [2.0]]), np.array([[10.0], [20.0], [30.0]])",
                 "panel.group_rank(label, x).ravel()",
                 "array([0.5, 1. , 0.5])"),
    ),
    "group_zscore": dict(
        computes="The z-score of each value within its category at its time step: (v − S/u) / √w, "
                 "w = (Q − S·S/u) / (u − 1), S and Q the category's sum and sum of squares in security order.",
        windows=_CROSS_SECTION + " With one security every result is NaN (a category of one member).",
        nan="A NaN label or value gives NaN and is no member. A category of one member gives NaN.",
        first="Not a window: the first time steps are computed like any other.",
        divisor="u − 1 (sample variance); a variance below the type's epsilon gives 0 for every member.",
        ties=_NO_TIES,
        example=("label, x = np.array([[1.0], [1.0], [1.0], [2.0]]), np.array([[1.0], [2.0], [3.0], [9.0]])",
                 "panel.group_zscore(label, x).ravel()",
                 "array([-1.,  0.,  1., nan])"),
    ),
    "hhv": dict(
        computes="The highest value of the window; periods=0 gives the highest value since `start`.",
        windows=_FIXED_PARTIAL + " " + _SKIP + " " + _POSITIONS + _RANGE,
        nan=_NAN_FIXED + " periods=0: a NaN ends the results of the security (NaN from there), or with "
                         "skip_nan=True repeats the highest so far.",
        first=_FIRST_PARTIAL,
        divisor="None: a value of the window.",
        ties="Equal highs are one value.",
        example=("x = np.array([1.0, 3, 2, 5, 4])",
                 "panel.hhv(x, 3)",
                 "array([1., 3., 3., 5., 5.])"),
    ),
    "hhvbars": dict(
        computes="Bars since the highest value of the window: i − p, p its position; periods=0 counts from the "
                 "highest value since `start`.",
        windows=_FIXED_PARTIAL + " " + _SKIP + " " + _POSITIONS + _RANGE,
        nan=_NAN_FIXED + " periods=0: a NaN ends the results of the security, or with skip_nan=True counts on "
                         "from the highest so far.",
        first=_FIRST_PARTIAL,
        divisor="None: a count of bars.",
        ties="Equal highs: the most recent one counts (5, 5, 1 gives 0, 0, 1).",
        example=("x = np.array([1.0, 3, 2, 5, 4])",
                 "panel.hhvbars(x, 3)",
                 "array([0., 0., 1., 0., 1.])"),
    ),
    "ic": dict(
        computes="The information coefficient of each time step: the Pearson correlation of x and y over the "
                 "securities where neither is NaN, S(dx·dy) / (√S(dx·dx) · √S(dy·dy)), dx = x − mean(x), "
                 "dy = y − mean(y), sums in security order; held to [−1, 1]. One value per time step.",
        windows=_EVALUATION,
        nan="A security with a NaN in x or y is left out at that step. Fewer than 2 pairs, or no spread, give "
            "NaN.",
        first="Not a window: every time step is computed alike.",
        divisor="m, the number of pairs, for the means (none for the ratio).",
        ties=_NO_TIES,
        example=("x, y = np.array([[1.0, 1], [2, 3], [3, 2]]), np.array([[1.0, 3], [2, 2], [4, 1]])",
                 "evaluation.ic(x, y)",
                 "array([ 0.98198051, -0.5       ])"),
    ),
    "intercept": dict(
        computes="The intercept of the least-squares line of the window's values on time k = 0 … m − 1 "
                 "(oldest first): the line's value at the oldest point, (Sy·Skk − Sk·Sky) / Dk, Dk = Skk·m − "
                 "Sk·Sk.",
        windows=_FIXED_FULL + " " + _SKIP + " There the time index counts valid values only (gaps are closed). "
                + _POSITIONS + " There the values keep their places in the window as time indices." + _RANGE,
        nan=_NAN_FIXED,
        first="The default window gives NaN at positions 0 … n − 2; skip_nan without strict gives a result "
              "from the second valid value on.",
        divisor="Dk (a least-squares fit, no m − 1). periods < 2 gives NaN everywhere.",
        ties=_NO_TIES,
        example=("x = np.array([1.0, 2, 3, 4, 5])",
                 "panel.intercept(x, 3)",
                 "array([nan, nan,  1.,  2.,  3.])"),
    ),
    "kurtosis": dict(
        computes="The sample excess kurtosis of the window: A·(M4 / v²) − B, M4 = Σ(x − μ)⁴, v the sample "
                 "variance, A = (m + 1)·m / ((m − 1)(m − 2)(m − 3)), B = 3(m − 1)² / ((m − 2)(m − 3)); from "
                 "running power sums. 0 for a normal distribution.",
        windows=_FIXED_FULL + " " + _SKIP + " " + _POSITIONS + _RANGE,
        nan=_NAN_FIXED,
        first="The default window gives NaN at positions 0 … n − 2; skip_nan without strict gives a result "
              "from the fourth valid value on. periods < 4 gives NaN everywhere.",
        divisor="m − 1 in the variance, with the bias-correcting factors A and B; a variance below the type's "
                "epsilon gives 0.",
        ties=_NO_TIES,
        example=("x = np.array([1.0, 2, 3, 4])",
                 "panel.kurtosis(x, 4)",
                 "array([ nan,  nan,  nan, -1.2])"),
    ),
    "llv": dict(
        computes="The lowest value of the window; periods=0 gives the lowest value since `start`.",
        windows=_FIXED_PARTIAL + " " + _SKIP + " " + _POSITIONS + _RANGE,
        nan=_NAN_FIXED + " periods=0: a NaN ends the results of the security (NaN from there), or with "
                         "skip_nan=True repeats the lowest so far.",
        first=_FIRST_PARTIAL,
        divisor="None: a value of the window.",
        ties="Equal lows are one value.",
        example=("x = np.array([1.0, 3, 2, 5, 4])",
                 "panel.llv(x, 3)",
                 "array([1., 1., 1., 2., 2.])"),
    ),
    "llvbars": dict(
        computes="Bars since the lowest value of the window: i − p, p its position; periods=0 counts from the "
                 "lowest value since `start`.",
        windows=_FIXED_PARTIAL + " " + _SKIP + " " + _POSITIONS + _RANGE,
        nan=_NAN_FIXED + " periods=0: a NaN ends the results of the security, or with skip_nan=True counts on "
                         "from the lowest so far.",
        first=_FIRST_PARTIAL,
        divisor="None: a count of bars.",
        ties="Equal lows: the most recent one counts.",
        example=("x = np.array([1.0, 3, 2, 5, 4])",
                 "panel.llvbars(x, 3)",
                 "array([0., 1., 2., 1., 2.])"),
    ),
    "longcross": dict(
        computes="True where a ≥ b after a has stayed below b (a < b) for at least n consecutive positions; "
                 "the run starts again after each crossing. n=0: true wherever a ≥ b. float64 inputs; a "
                 "boolean result.",
        windows="Default: the run counts consecutive valid pairs, including up to n positions before `start`. "
                "skip_nan=True: the run starts at `start` and NaN pairs are passed over without breaking it. "
                "strict has no effect. start/end: only positions start … end − 1 can be true.",
        nan="Default: a NaN pair gives False and restarts the run. skip_nan=True: a NaN pair gives False and "
            "leaves the run as it was.",
        first="False until a run of n below-positions has been seen.",
        divisor="None: a comparison.",
        ties="a equal to b ends a run as a crossing (≥), it does not extend it.",
        example=("a, b = np.array([1.0, 1, 3]), np.array([2.0, 2, 2])",
                 "panel.longcross(a, b, 2)",
                 "array([False, False,  True])"),
    ),
    "lwma": dict(
        computes="The linearly weighted average of the window: weights 1 (oldest) … n (newest), "
                 "Σ weight·x / (n(n + 1)/2). periods=1 copies the input everywhere (also outside start/end).",
        windows=_FIXED_FULL + " skip_nan=True: the last n valid values up to i (NaN positions passed over, "
                "from `start` on), a result only once n of them are there; with strict=True as well, only "
                "where the n positions ending at i are all valid. min_count is not taken: the weights belong "
                "to positions." + _RANGE,
        nan="Default window: a NaN at i or in the window gives NaN. skip_nan=True: a NaN at i gives NaN; "
            "inside the window it is passed over.",
        first="NaN at positions 0 … n − 2 (there are no partial windows, with or without strict).",
        divisor="n(n + 1)/2, the sum of the weights.",
        ties=_NO_TIES,
        example=("x = np.array([1.0, 2, 3, 4])",
                 "panel.lwma(x, 3)",
                 "array([       nan,        nan, 2.33333333, 3.33333333])"),
    ),
    "ma": dict(
        computes="The simple moving average: the sum of the window's values divided by their number. "
                 "periods=1 copies the input everywhere (also outside start/end); periods=0 gives NaN.",
        windows=_FIXED_PARTIAL + " " + _SKIP + " " + _POSITIONS + _RANGE,
        nan=_NAN_FIXED,
        first=_FIRST_PARTIAL + " skip_nan without strict: the mean of the valid values seen since `start`.",
        divisor="m, the number of values averaged: i + 1 in a partial window, n in a full one, the valid "
                "values of the window with skip_nan or min_count.",
        ties=_NO_TIES,
        example=("x = np.array([1.0, 2, np.nan, 4, 5])",
                 "panel.ma(x, 3)",
                 "array([1. , 1.5, nan, nan, nan])"),
    ),
    "max_drawdown": dict(
        computes="The largest fall from a peak within the window, as a non-positive fraction: scanning the "
                 "window oldest first, peak = max so far, d = (v − peak) / peak, the smallest d (0 without a "
                 "fall). periods=0 raises ValueError.",
        windows="Default: positions max(i − n + 1, 0) … i, " + _HISTORY + ". skip_nan=True: the same "
                "positions, their NaN values passed over. strict=True: NaN for the first n − 1 positions "
                "counted from `start`. min_count is not taken." + _RANGE,
        nan="A NaN at i gives NaN. Default: a NaN in the window gives NaN; skip_nan=True: passed over.",
        first="Without strict, partial windows from the security's first time step (position 0 gives 0); "
              "strict=True leaves positions start … start + n − 2 NaN.",
        divisor="The running peak.",
        ties="A value equal to the peak is no fall.",
        example=("x = np.array([10.0, 8, 12, 9])",
                 "panel.max_drawdown(x, 3)",
                 "array([ 0.  , -0.2 , -0.2 , -0.25])"),
    ),
    "min_max_diff": dict(
        computes="The range of the window: its highest value minus its lowest.",
        windows=_FIXED_PARTIAL + _NO_SKIP + " " + _POSITIONS + _RANGE,
        nan="Default: a NaN at i or in the window gives NaN. min_count: NaN values are left out.",
        first=_FIRST_PARTIAL,
        divisor="None: a difference.",
        ties=_NO_TIES,
        example=("x = np.array([1.0, 5, 2, 4])",
                 "panel.min_max_diff(x, 3)",
                 "array([0., 4., 4., 3.])"),
    ),
    "moment": dict(
        computes="The k-th central moment of the window: Σ(x − μ)^k / m, μ the window's mean (k ≤ 1 gives the "
                 "mean deviation, 0 up to rounding).",
        windows=_FIXED_FULL + " " + _SKIP + " " + _POSITIONS + " At least 2 values." + _RANGE,
        nan=_NAN_FIXED,
        first="The default window gives NaN at positions 0 … n − 2; skip_nan without strict gives a result "
              "from the second valid value on. periods < 2 gives NaN everywhere.",
        divisor="m (population moment, not m − 1).",
        ties=_NO_TIES,
        example=("x = np.array([1.0, 3, 2, 6])",
                 "panel.moment(x, 2, 2)",
                 "array([ nan, 1.  , 0.25, 4.  ])"),
    ),
    "neutralize": dict(
        computes="Category neutralization at each time step: each value minus the mean of its category (a "
                 "category of one member gives 0), then the residuals of all members ranked on [0, 1]: "
                 "(average 0-based place of a run of equal residuals) / (k − 1), k the members; a lone member "
                 "gets 0.5.",
        windows=_CROSS_SECTION + " With one security: 0.5 wherever label and value are valid, up to `end` "
                "(`start` is not used).",
        nan="A NaN label or value gives NaN and is no member (left out of the means and the ranking).",
        first="Not a window: the first time steps are computed like any other.",
        divisor="m, the members of the category, for its mean; k − 1 for the rank scale.",
        ties="Equal residuals (==) share the average of their places: residuals (−1, 1, −1, 1) give "
             "(1/6, 5/6, 1/6, 5/6).",
        example=("label, x = np.array([[1.0], [1.0], [2.0], [2.0]]), np.array([[1.0], [3.0], [10.0], [14.0]])",
                 "panel.neutralize(label, x).ravel()",
                 "array([0.33333333, 0.66666667, 0.        , 1.        ])"),
    ),
    "product": dict(
        computes="The product of the window's values (a window holding a zero gives 0); periods=0 gives the "
                 "running product since `start`.",
        windows=_FIXED_PARTIAL + " " + _SKIP + " " + _POSITIONS + " periods=0: skip_nan and strict have no "
                "effect." + _RANGE,
        nan=_NAN_FIXED + " periods=0: a NaN repeats the product so far (NaN before the first valid value).",
        first=_FIRST_PARTIAL,
        divisor="None: a product (a leaving value is divided out of the running product).",
        ties=_NO_TIES,
        example=("x = np.array([2.0, 3, 0, 4, 5])",
                 "panel.product(x, 2)",
                 "array([ 2.,  6.,  0.,  0., 20.])"),
    ),
    "quantile": dict(
        computes="The q-quantile of the window's valid values with linear interpolation: sorted a[0 … m − 1], "
                 "p = (m − 1)·q, (1 − f)·a[⌊p⌋] + f·a[⌊p⌋ + 1], f = p − ⌊p⌋. q outside [0, 1] or NaN, or "
                 "periods=0, gives NaN everywhere.",
        windows="Default: positions max(i − n + 1, 0) … i, " + _HISTORY + "; its valid values are used. "
                "strict=True: a result only where the window is full and holds no NaN." + _NO_SKIP + " "
                + _POSITIONS + _RANGE,
        nan="A NaN at i gives NaN (except with min_count); NaN values inside the window are left out "
            "(strict=True: they give NaN).",
        first="Without strict, partial windows from the security's first time step; strict=True leaves "
              "positions 0 … n − 2 NaN.",
        divisor="None: an interpolation between neighbouring sorted values.",
        ties="Equal values keep their order (a stable sort); they interpolate to themselves.",
        example=("x = np.array([4.0, 1, 3, 2])",
                 "panel.quantile(x, 4, 0.5)",
                 "array([4. , 2.5, 3. , 2.5])"),
    ),
    "rank": dict(
        computes="The rank of the value at i in its window, 1-based: 1 + (NaN positions in the window) + "
                 "(valid values below it). periods=1 writes 1 everywhere (also outside start/end).",
        windows="Default: the n positions i − n + 1 … i from `start` on (no history). strict=True: a result "
                "only where the window holds n positions." + _NO_SKIP + " min_count=k (1 ≤ k ≤ n): the valid "
                "values among positions i − n + 1 … i (history before `start` included), 1 + (those below "
                "the value at i), where at least k are valid and the value at i is valid." + _RANGE,
        nan="Default: NaN positions in the window count below every value; a NaN at i gets the window's "
            "length in positions. min_count: NaN values are left out and a NaN at i gives NaN.",
        first="Without strict, partial windows from `start` (the first computed position gets 1); "
              "strict=True leaves the first n − 1 positions from `start` NaN.",
        divisor="None: a count (not a fraction).",
        ties="Equal values share the lowest rank of their group: a window 2, 2, 2 gives 1.",
        example=("x = np.array([3.0, 1, 2, 2])",
                 "panel.rank(x, 3)",
                 "array([1., 1., 2., 2.])"),
    ),
    "rank_ic": dict(
        computes="The rank information coefficient of each time step: the Spearman correlation of x and y, the "
                 "Pearson correlation (as ic) of their ranks 1 … m among the securities where neither is NaN. "
                 "One value per time step.",
        windows=_EVALUATION,
        nan="A security with a NaN in x or y is left out at that step. Fewer than 2 pairs, or ranks without "
            "spread, give NaN.",
        first="Not a window: every time step is computed alike.",
        divisor="m, the number of pairs, for the means of the ranks (none for the ratio).",
        ties="Equal values (==, −0 equal to +0) share the average of their ranks.",
        example=("x, y = np.array([[1.0, 1], [2, 3], [3, 2]]), np.array([[1.0, 3], [2, 2], [4, 1]])",
                 "evaluation.rank_ic(x, y)",
                 "array([ 1. , -0.5])"),
    ),
    "rcross": dict(
        computes="True where a crosses b downwards: a[i − 1] > b[i − 1] and a[i] ≤ b[i]. float64 inputs; a "
                 "boolean result.",
        windows="Default: the pair before i, even before `start`. skip_nan=True: the last valid pair since "
                "`start` instead. strict has no effect. start/end: only positions start … end − 1 can be "
                "true; the others are False.",
        nan="Default: a NaN in either pair gives False. skip_nan=True: a NaN pair is passed over (False) and "
            "the crossing is judged against the last valid pair.",
        first="A security's first time step is never true (nor, with skip_nan, its first valid pair since "
              "`start`).",
        divisor="None: a comparison.",
        ties="a[i] equal to b[i] counts as crossed (≤); equal values before do not count as above.",
        example=("a, b = np.array([3.0, 2, 1]), np.array([2.0, 2, 2])",
                 "panel.rcross(a, b)",
                 "array([False,  True, False])"),
    ),
    "ref": dict(
        computes="The value n positions back: r[i] = x[i − n] (periods=0 copies).",
        windows="Default: position i − n, even before `start`. skip_nan=True: the valid value n valid values "
                "back, counting valid values from `start` only. strict has no effect." + _RANGE,
        nan="Default: a NaN n positions back is copied. skip_nan=True: a NaN at i gives NaN and NaN values are "
            "not counted.",
        first="Positions 0 … n − 1 hold NaN (skip_nan: until n + 1 valid values have been seen).",
        divisor="None: values are copied.",
        ties=_NO_TIES,
        example=("x = np.array([1.0, 2, 3, 4])",
                 "panel.ref(x, 2)",
                 "array([nan, nan,  1.,  2.])"),
    ),
    "regbeta": dict(
        computes="The least-squares slope of y on x over the window's m valid pairs: (Σxy − Σy·Σx/m) / "
                 "(Σx² − Σx·Σx/m).",
        windows=_FIXED_FULL + " " + _SKIP + " " + _POSITIONS + _RANGE,
        nan="A pair with a NaN in either series is no observation. " + _NAN_FIXED.replace("a NaN", "a NaN pair"),
        first="The default window gives NaN at positions 0 … n − 2; skip_nan without strict gives a result "
              "from the second valid pair on. periods < 2 gives NaN everywhere.",
        divisor="None of m − 1 (it cancels); an x without spread (|Sxx| not above the type's epsilon) gives "
                "NaN.",
        ties=_NO_TIES,
        example=("y, x = np.array([2.0, 4, 6, 9]), np.array([1.0, 2, 3, 4])",
                 "panel.regbeta(y, x, 3)",
                 "array([nan, nan, 2. , 2.5])"),
    ),
    "regresi": dict(
        computes="The residual of the current point from the least-squares line of y on x over the window: "
                 "(y_i − Σy/m) − (x_i − Σx/m)·β, β as in regbeta.",
        windows=_FIXED_FULL + " " + _SKIP + " " + _POSITIONS_CURRENT + _RANGE,
        nan="A pair with a NaN in either series is no observation; a NaN pair at i always gives NaN. "
            + _NAN_FIXED.replace("a NaN", "a NaN pair"),
        first="The default window gives NaN at positions 0 … n − 2; skip_nan without strict gives a result "
              "from the second valid pair on. periods < 2 gives NaN everywhere.",
        divisor="m for the means; an x without spread gives NaN.",
        ties=_NO_TIES,
        example=("y, x = np.array([2.0, 4, 6, 9]), np.array([1.0, 2, 3, 4])",
                 "panel.regresi(y, x, 3)",
                 "array([       nan,        nan, 0.        , 0.16666667])"),
    ),
    "rlongcross": dict(
        computes="True where a ≤ b after a has stayed above b (a > b) for at least n consecutive positions; "
                 "the run starts again after each crossing. n=0: true wherever a ≤ b. float64 inputs; a "
                 "boolean result.",
        windows="Default: the run counts consecutive valid pairs, including up to n positions before `start`. "
                "skip_nan=True: the run starts at `start` and NaN pairs are passed over without breaking it. "
                "strict has no effect. start/end: only positions start … end − 1 can be true.",
        nan="Default: a NaN pair gives False and restarts the run. skip_nan=True: a NaN pair gives False and "
            "leaves the run as it was.",
        first="False until a run of n above-positions has been seen.",
        divisor="None: a comparison.",
        ties="a equal to b ends a run as a crossing (≤), it does not extend it.",
        example=("a, b = np.array([3.0, 1]), np.array([2.0, 2])",
                 "panel.rlongcross(a, b, 1)",
                 "array([False,  True])"),
    ),
    "scan_add": dict(
        computes="The running sum of the values whose condition is true, from `start`: r[i] = r[i − 1] + x[i] "
                 "where the condition holds and x[i] is valid, else r[i − 1]; it starts at 0.",
        windows=_NO_WINDOW_FLAGS + _RANGE,
        nan="A NaN value is passed over as if its condition were false.",
        first="The first computed position holds its value if its condition holds, else 0.",
        divisor=_NO_DIVISOR_SUM,
        ties=_NO_TIES,
        example=("x, c = np.array([1.0, 2, np.nan, 4]), np.array([True, False, True, True])",
                 "panel.scan_add(x, c)",
                 "array([1., 1., 1., 5.])"),
    ),
    "scan_mul": dict(
        computes="The running product of the values whose condition is true, from `start`: r[i] = r[i − 1]·x[i] "
                 "where the condition holds and x[i] is valid, else r[i − 1]; it starts at 1.",
        windows=_NO_WINDOW_FLAGS + _RANGE,
        nan="A NaN value is passed over as if its condition were false.",
        first="The first computed position holds its value if its condition holds, else 1.",
        divisor="None: a product.",
        ties=_NO_TIES,
        example=("x, c = np.array([2.0, 3, 4]), np.array([True, False, True])",
                 "panel.scan_mul(x, c)",
                 "array([2., 2., 8.])"),
    ),
    "sharpe": dict(
        computes="The Sharpe ratio of the returns over the window: μ / √v, μ = Σy/m, v = Σy²/m − μ² (no "
                 "risk-free rate, no annualisation). periods < 2 raises ValueError.",
        windows="Default: positions max(i − n + 1, 0) … i, " + _HISTORY + "; strict=True: only full windows "
                "(i ≥ n − 1). skip_nan=True: walks back from i to the security's first time step (before "
                "`start` too) until n valid values are found; with strict=True as well, a result only where "
                "the n positions ending at i are all valid. " + _POSITIONS + _RANGE,
        nan="Default window: a NaN at i or in the window gives NaN. skip_nan=True: a NaN at i gives NaN; "
            "earlier ones are passed over. min_count: NaN values are left out.",
        first="Without strict, the first positions use the partial window from the security's first time step, "
              "from 2 values on (position 0 is NaN); strict=True leaves positions 0 … n − 2 NaN.",
        divisor="m (population variance, not m − 1); a window with v ≤ 0 gives NaN.",
        ties=_NO_TIES,
        example=("x = np.array([1.0, 2, 3])",
                 "panel.sharpe(x, 3)",
                 "array([       nan, 3.        , 2.44948974])"),
    ),
    "skewness": dict(
        computes="The adjusted Fisher–Pearson sample skewness of the window: (m / ((m − 1)(m − 2)))·M3 / sd³, "
                 "M3 = Σ(x − μ)³, sd the sample standard deviation; from running power sums.",
        windows=_FIXED_FULL + " " + _SKIP + " " + _POSITIONS + _RANGE,
        nan=_NAN_FIXED,
        first="The default window gives NaN at positions 0 … n − 2; skip_nan without strict gives a result "
              "from the third valid value on. periods < 3 gives NaN everywhere.",
        divisor="m − 1 in the variance, with the factor m / ((m − 1)(m − 2)); a variance below the type's "
                "epsilon gives 0.",
        ties=_NO_TIES,
        example=("x = np.array([1.0, 1, 4])",
                 "panel.skewness(x, 3)",
                 "array([       nan,        nan, 1.73205081])"),
    ),
    "slope": dict(
        computes="The slope of the least-squares line of the window's values on time k = 0 … m − 1 (oldest "
                 "first): (Sky·m − Sy·Sk) / Dk, Sk = Σk, Dk = Σk²·m − Sk·Sk.",
        windows=_FIXED_FULL + " " + _SKIP + " There the time index counts valid values only (gaps are closed). "
                + _POSITIONS + " There the values keep their places in the window as time indices." + _RANGE,
        nan=_NAN_FIXED,
        first="The default window gives NaN at positions 0 … n − 2; skip_nan without strict gives a result "
              "from the second valid value on.",
        divisor="Dk (a least-squares fit, no m − 1). periods < 2 gives NaN everywhere.",
        ties=_NO_TIES,
        example=("x = np.array([1.0, 2, 3, 5, 4])",
                 "panel.slope(x, 3)",
                 "array([nan, nan, 1. , 1.5, 0.5])"),
    ),
    "sma": dict(
        computes="The exponential average r = α·x + (1 − α)·r_prev with α = m / n (m ≤ n, else ValueError), "
                 "seeded with the security's first value.",
        windows="A recursion over every value, not a window: strict has no effect. skip_nan=True: a NaN gives "
                "NaN and leaves the average as it was. start/end: positions before `start` hold NaN; from "
                "`start` to the security's last time step every position is computed, whatever `end` says; "
                "values between the first and `start` never enter.",
        nan="Default: a NaN enters the recursion and every later result of the security is NaN. skip_nan=True: "
            "the NaN is skipped. A NaN first value makes every result NaN in both modes.",
        first="The first position holds the first value (the seed).",
        divisor="None: weights α and 1 − α.",
        ties=_NO_TIES,
        example=("x = np.array([2.0, 4, 6, 8])",
                 "panel.sma(x, 2, 1)",
                 "array([2.  , 3.  , 4.5 , 6.25])"),
    ),
    "stddev": dict(
        computes="The sample standard deviation of the window: √v, v = (Σx² − Σx·Σx/m) / (m − 1), 0 where "
                 "rounding makes v negative.",
        windows=_FIXED_FULL + " " + _SKIP + " " + _POSITIONS + _RANGE,
        nan=_NAN_FIXED,
        first="The default window gives NaN at positions 0 … n − 2; skip_nan without strict gives a result "
              "from the second valid value on. periods 0 or 1 gives NaN everywhere.",
        divisor="m − 1 (sample standard deviation).",
        ties=_NO_TIES,
        example=("x = np.array([1.0, 2, 3, 5])",
                 "panel.stddev(x, 3)",
                 "array([       nan,        nan, 1.        , 1.52752523])"),
    ),
    "sum": dict(
        computes="The sum of the window's values; periods=0 gives the running total since `start`.",
        windows=_FIXED_PARTIAL + " " + _SKIP + " " + _POSITIONS + " periods=0: skip_nan and strict have no "
                "effect." + _RANGE,
        nan=_NAN_FIXED + " periods=0: a NaN repeats the total so far (NaN before the first valid value).",
        first=_FIRST_PARTIAL,
        divisor=_NO_DIVISOR_SUM,
        ties=_NO_TIES,
        example=("x = np.array([1.0, 2, 3, 4])",
                 "panel.sum(x, 3)",
                 "array([1., 3., 6., 9.])"),
    ),
    "sumbars": dict(
        computes="Bars back from i until the sum of the values from there to i reaches `amount` (≥): the "
                 "number of values summed, i itself included.",
        windows="A walk back to the security's first time step (before `start` too), not a window. "
                "skip_nan=True: NaN values are passed over and not counted. strict has no effect." + _RANGE,
        nan="Default: a NaN met on the way gives NaN. skip_nan=True: NaN values are passed over (a NaN at i "
            "with amount ≤ 0 gives 0).",
        first="NaN where the walk reaches the first time step without the amount.",
        divisor=_NO_DIVISOR_SUM,
        ties="The sum reaching exactly `amount` counts (≥).",
        example=("x = np.array([1.0, 2, 3, 4])",
                 "panel.sumbars(x, 5.0)",
                 "array([nan, nan,  2.,  2.])"),
    ),
    "sumif": dict(
        computes="The sum of the window's values whose condition is true (0 for a window without one); "
                 "periods=0 gives the running total since `start`.",
        windows=_FIXED_PARTIAL + " " + _SKIP + " There the window is made of valid values, whatever their "
                "conditions. " + _POSITIONS + " periods=0: skip_nan and strict have no effect." + _RANGE,
        nan="A NaN whose condition is false counts for nothing. Default window: a NaN with a true condition at "
            "i or in the window gives NaN. skip_nan=True: a NaN at i gives NaN; inside the window it is "
            "passed over. min_count: NaN values are left out.",
        first=_FIRST_PARTIAL,
        divisor=_NO_DIVISOR_SUM,
        ties=_NO_TIES,
        example=("x, c = np.array([1.0, np.nan, 3]), np.array([True, False, True])",
                 "panel.sumif(x, c, 2)",
                 "array([1., 1., 3.])"),
    ),
    "var": dict(
        computes="The sample variance of the window: (Σx² − Σx·Σx/m) / (m − 1), 0 where rounding makes it "
                 "negative.",
        windows=_FIXED_FULL + " " + _SKIP + " " + _POSITIONS + _RANGE,
        nan=_NAN_FIXED,
        first="The default window gives NaN at positions 0 … n − 2; skip_nan without strict gives a result "
              "from the second valid value on. periods 0 or 1 gives NaN everywhere.",
        divisor="m − 1 (sample variance).",
        ties=_NO_TIES,
        example=("x = np.array([1.0, np.nan, 3, 5])",
                 "panel.var(x, 3, skip_nan=True)",
                 "array([nan, nan,  2.,  4.])"),
    ),
    "weighted_delay": dict(
        computes="The linearly weighted average of the n values before i (i itself not used): weights n for "
                 "x[i − 1] down to 1 for x[i − n], divided by n(n + 1)/2. periods=0 gives NaN everywhere.",
        windows="Default: positions i − n … i − 1, even before `start`. skip_nan and strict have no "
                "effect." + _RANGE,
        nan="A NaN among the n values before i gives NaN; a NaN at i itself does not.",
        first="Positions 0 … n − 1 hold NaN.",
        divisor="n(n + 1)/2, the sum of the weights.",
        ties=_NO_TIES,
        example=("x = np.array([1.0, 2, 3, 4])",
                 "panel.weighted_delay(x, 2)",
                 "array([       nan,        nan, 1.66666667, 2.66666667])"),
    ),
    "winsorize_mad": dict(
        computes="Each value clipped at k median absolute deviations around the median of its time step: "
                 "bounds median ∓ k·mad, mad the median of |x − median| (not scaled to a standard deviation); "
                 "a zero mad clips every value to the median. k ≥ 0.",
        windows=_EVALUATION,
        nan="NaN stays NaN and takes no part. A time step with fewer than 2 valid values is left as it is.",
        first="Not a window: every time step is computed alike.",
        divisor="2 for a median of an even number of values (the mean of the middle two).",
        ties="Equal values are ordinary values of the sorted cross-section.",
        example=("x = np.array([[1.0], [2.0], [3.0], [100.0]])",
                 "evaluation.winsorize_mad(x, 2).ravel()",
                 "array([1. , 2. , 3. , 4.5])"),
    ),
    "winsorize_quantile": dict(
        computes="Each value clipped at the q_low and q_high quantiles of the valid values of its time step "
                 "(0 ≤ q_low ≤ q_high ≤ 1), interpolated as quantile does: p = (m − 1)·q.",
        windows=_EVALUATION,
        nan="NaN stays NaN and takes no part. A time step with fewer than 2 valid values is left as it is.",
        first="Not a window: every time step is computed alike.",
        divisor="None: an interpolation between neighbouring sorted values.",
        ties="Equal values are ordinary values of the sorted cross-section.",
        example=("x = np.array([[1.0], [2.0], [3.0], [100.0]])",
                 "evaluation.winsorize_quantile(x, 0.0, 0.5).ravel()",
                 "array([1. , 2. , 2.5, 2.5])"),
    ),
    "winsorize_std": dict(
        computes="Each value clipped at k standard deviations around the mean of its time step: bounds "
                 "mean ∓ k·sd, sd = √(Σ(x − mean)² / (m − 1)). k ≥ 0.",
        windows=_EVALUATION,
        nan="NaN stays NaN and takes no part. A time step with fewer than 2 valid values is left as it is.",
        first="Not a window: every time step is computed alike.",
        divisor="m − 1 (sample standard deviation); m for the mean.",
        ties=_NO_TIES,
        example=("x = np.array([[1.0], [2.0], [3.0], [100.0]])",
                 "evaluation.winsorize_std(x, 1).ravel()",
                 "array([ 1.        ,  2.        ,  3.        , 75.50680225])"),
    ),
    "zscore": dict(
        computes="The z-score of the value at i against its window: (x_i − μ) / sd, μ the window's mean, sd "
                 "its sample standard deviation; 0 for a window without spread (variance below the type's "
                 "epsilon).",
        windows=_FIXED_FULL + " " + _SKIP + " " + _POSITIONS_CURRENT + _RANGE,
        nan=_NAN_FIXED + " A NaN at i gives NaN in every window.",
        first="The default window gives NaN at positions 0 … n − 2; skip_nan without strict gives a result "
              "from the second valid value on. periods < 2 gives NaN everywhere.",
        divisor="m − 1 (sample standard deviation).",
        ties=_NO_TIES,
        example=("x = np.array([1.0, 2, 3, 3])",
                 "panel.zscore(x, 3)",
                 "array([       nan,        nan, 1.        , 0.57735027])"),
    ),
}
