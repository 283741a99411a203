#pragma once
// Every kernel entry, in one list: its name (the entry is ta_<name>), the element type of r, its
// parameters after the context and r, and their names. Each is a template over the element type
// T, instantiated for float and double (the crossing kernels for double only). An entry checks
// lengths and parameters before it writes anything, then computes `r` in place.
//
// The entries declared here choose, once per process, among the builds of the kernels for each
// instruction set the processor has (dispatch.cpp); the list declares those builds' entries too.

#include <cstdint>
#include <span>

#include "morvane/algo/context.hpp"
#include "morvane/algo/error.hpp"

#define MORVANE_KERNEL_ENTRIES(X) \
  /* ma: moving average, product: moving product (periods 0: cumulative product). */ \
  X(ma, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(product, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  /* sum: moving sum (periods 0: running total), sumif: the same over the values whose condition is */ \
  /* true, sumbars: bars back until the sum reaches `amount`. */ \
  X(sum, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(sumif, T, (std::span<const T> input, std::span<const std::uint8_t> condition, std::uint64_t periods), \
    (input, condition, periods)) \
  X(sumbars, T, (std::span<const T> input, double amount), (input, amount)) \
  /* ema, dma, sma: the exponential average with α = 2 / (periods + 1), `weight`, m / n; */ \
  /* lwma: linear weighted moving average. */ \
  X(ema, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(dma, T, (std::span<const T> input, double weight), (input, weight)) \
  X(sma, T, (std::span<const T> input, std::uint64_t n, std::uint64_t m), (input, n, m)) \
  X(lwma, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  /* zscore, skewness, kurtosis, moment: standardised and higher moments over a moving window. */ \
  X(zscore, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(skewness, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(kurtosis, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(moment, T, (std::span<const T> input, std::uint64_t periods, std::uint64_t k), (input, periods, k)) \
  /* Variance family: var, stddev; cov, corr2 of x and y; regbeta, regresi of y on x; slope, */ \
  /* intercept, corr of a series on its time index. */ \
  X(var, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(stddev, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(cov, T, (std::span<const T> x, std::span<const T> y, std::uint64_t periods), (x, y, periods)) \
  X(corr2, T, (std::span<const T> x, std::span<const T> y, std::uint64_t periods), (x, y, periods)) \
  X(regbeta, T, (std::span<const T> y, std::span<const T> x, std::uint64_t periods), (y, x, periods)) \
  X(regresi, T, (std::span<const T> y, std::span<const T> x, std::uint64_t periods), (y, x, periods)) \
  X(slope, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(intercept, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(corr, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  /* Order statistics, entropy, extremes and drawdown: quantile (linear interpolation), rank in */ \
  /* the window, min_max_diff (maximum minus minimum), entropy of binned values, weighted_delay */ \
  /* (linearly weighted average of the values before the current one), hhv/llv (highest/lowest */ \
  /* value), hhvbars/llvbars (bars since it; periods 0: since the range start), max_drawdown. */ \
  X(quantile, T, (std::span<const T> input, std::uint64_t periods, double q), (input, periods, q)) \
  X(rank, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(min_max_diff, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(entropy, T, (std::span<const T> input, std::uint64_t periods, std::uint64_t bins), (input, periods, bins)) \
  X(weighted_delay, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(hhv, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(llv, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(hhvbars, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(llvbars, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(max_drawdown, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  /* Event series. ref: the value `periods` positions back; count: true conditions in the window */ \
  /* (periods 0: since the range start); barslast / barssince: bars since the last / the first */ \
  /* true condition. */ \
  X(ref, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(count, T, (std::span<const std::uint8_t> input, std::uint64_t periods), (input, periods)) \
  X(barslast, T, (std::span<const std::uint8_t> input), (input)) \
  X(barssince, T, (std::span<const std::uint8_t> input), (input)) \
  /* Crossing signals, boolean results, double only: A crosses B upwards (cross) or downwards */ \
  /* (rcross); the long forms only after at least n positions on the other side. */ \
  X(cross, std::uint8_t, (std::span<const T> a, std::span<const T> b), (a, b)) \
  X(rcross, std::uint8_t, (std::span<const T> a, std::span<const T> b), (a, b)) \
  X(longcross, std::uint8_t, (std::span<const T> a, std::span<const T> b, std::uint64_t n), (a, b, n)) \
  X(rlongcross, std::uint8_t, (std::span<const T> a, std::span<const T> b, std::uint64_t n), (a, b, n)) \
  /* Conditional scans and gap filling: running sum / product of the valid values whose condition */ \
  /* is true; the last valid value carried over NaN gaps; NaN values in the window. */ \
  X(scan_add, T, (std::span<const T> input, std::span<const std::uint8_t> condition), (input, condition)) \
  X(scan_mul, T, (std::span<const T> input, std::span<const std::uint8_t> condition), (input, condition)) \
  X(backfill, T, (std::span<const T> input), (input)) \
  X(count_nans, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  /* Cross-section of each time step (cc_rank, cc_zscore, bins), within its categories */ \
  /* (group_rank, group_zscore) and neutralized by category (neutralize). */ \
  X(cc_rank, T, (std::span<const T> input), (input)) \
  X(cc_zscore, T, (std::span<const T> input), (input)) \
  X(bins, T, (std::span<const T> input, std::uint64_t bins), (input, bins)) \
  X(group_rank, T, (std::span<const T> category, std::span<const T> input), (category, input)) \
  X(group_zscore, T, (std::span<const T> category, std::span<const T> input), (category, input)) \
  X(neutralize, T, (std::span<const T> category, std::span<const T> input), (category, input)) \
  /* Benchmark-relative metrics, the forward return label and split adjustment. */ \
  X(beta, T, (std::span<const T> input, std::span<const T> benchmark, std::uint64_t periods), \
    (input, benchmark, periods)) \
  X(alpha, T, (std::span<const T> input, std::span<const T> benchmark, std::uint64_t periods), \
    (input, benchmark, periods)) \
  X(sharpe, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(fret, T, (std::span<const T> open, std::span<const T> close, std::span<const T> is_calc, std::uint64_t delay, \
    std::uint64_t periods), \
    (open, close, is_calc, delay, periods)) \
  X(bw_split, T, (std::span<const T> price, std::span<const T> dividend, std::span<const T> transfer_shares, \
    std::span<const T> right_shares, std::span<const T> right_price), \
    (price, dividend, transfer_shares, right_shares, right_price)) \
  X(fw_split, T, (std::span<const T> price, std::span<const T> dividend, std::span<const T> transfer_shares, \
    std::span<const T> right_shares, std::span<const T> right_price), \
    (price, dividend, transfer_shares, right_shares, right_price)) \
  /* end of the list */

// Factor evaluation across the securities of each time step, a list of its own (the module
// _evaluation, apart from the specified _algo): the cross-sectional mean written at every
// security and the values minus it; winsorizing at k median absolute deviations around the
// median, at k standard deviations around the mean, at the q_low and q_high quantiles; the
// Pearson (ic) and Spearman (rank_ic) correlation of x and y, one value per time step in r.
#define MORVANE_EVALUATION_ENTRIES(X) \
  X(cc_mean, T, (std::span<const T> input), (input)) \
  X(cc_demean, T, (std::span<const T> input), (input)) \
  X(winsorize_mad, T, (std::span<const T> input, double k), (input, k)) \
  X(winsorize_std, T, (std::span<const T> input, double k), (input, k)) \
  X(winsorize_quantile, T, (std::span<const T> input, double q_low, double q_high), (input, q_low, q_high)) \
  X(ic, T, (std::span<const T> x, std::span<const T> y), (x, y)) \
  X(rank_ic, T, (std::span<const T> x, std::span<const T> y), (x, y)) \
  /* end of the list */

// qlib's Alpha158 factor set, fused kernels of its own module (_factors): each writes several
// features of a security in one pass, stacked in r (feature j of position p at r[j * len + p]).
// a158_kbar: the nine k-bar shapes and the four price ratios; a158_moves: the shares of up and
// down days and the sums of up and down moves (r of 6 results, or 3: the sums only);
// a158_extremes: the highest high and lowest low over close, RSV and the days of the extremes;
// a158_order: the 0.8 and 0.2 quantiles over close and the percentile rank of the current value;
// a158_trend: ROC, MA, STD, BETA, RSQR, RESI of close; a158_corr: the correlation of two series
// blanked where either is nearly constant; a158_volume: VMA, VSTD, WVMA.
#define MORVANE_FACTOR_ENTRIES(X) \
  X(a158_kbar, T, (std::span<const T> open, std::span<const T> high, std::span<const T> low, \
    std::span<const T> close, std::span<const T> vwap), (open, high, low, close, vwap)) \
  X(a158_moves, T, (std::span<const T> input, std::uint64_t periods), (input, periods)) \
  X(a158_extremes, T, (std::span<const T> high, std::span<const T> low, std::span<const T> close, \
    std::uint64_t periods), (high, low, close, periods)) \
  X(a158_order, T, (std::span<const T> close, std::uint64_t periods), (close, periods)) \
  X(a158_trend, T, (std::span<const T> close, std::uint64_t periods), (close, periods)) \
  X(a158_corr, T, (std::span<const T> x, std::span<const T> y, std::uint64_t periods), (x, y, periods)) \
  X(a158_volume, T, (std::span<const T> volume, std::span<const T> weighted, std::uint64_t periods), \
    (volume, weighted, periods)) \
  /* end of the list */

#define MORVANE_UNPAREN(...) __VA_ARGS__
#define MORVANE_DECLARE_ENTRY(name, Out, params, args) \
  template <class T>                                   \
  Status ta_##name(const Context& ctx, std::span<Out> r, MORVANE_UNPAREN params);

namespace morvane::algo {
MORVANE_KERNEL_ENTRIES(MORVANE_DECLARE_ENTRY)
MORVANE_EVALUATION_ENTRIES(MORVANE_DECLARE_ENTRY)
MORVANE_FACTOR_ENTRIES(MORVANE_DECLARE_ENTRY)
}  // namespace morvane::algo
