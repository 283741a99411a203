#pragma once
// Every kernel entry. Each is a template over the element type, instantiated for float and
// double in its family's source file. An entry checks lengths and parameters before it writes
// anything, then computes `r` in place.

#include <cstdint>
#include <span>

#include "morvane/algo/context.hpp"
#include "morvane/algo/error.hpp"

namespace morvane::algo {

// ma: moving average, product: moving product (periods 0: cumulative product).
template <class T>
Status ta_ma(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_product(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

// sum: moving sum (periods 0: running total), sumif: the same over the values whose condition is
// true, sumbars: bars back until the sum reaches `amount`.
template <class T>
Status ta_sum(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_sumif(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const std::uint8_t> condition,
                std::uint64_t periods);
template <class T>
Status ta_sumbars(const Context& ctx, std::span<T> r, std::span<const T> input, double amount);

// ema, dma, sma: the exponential average with α = 2 / (periods + 1), `weight`, m / n;
// lwma: linear weighted moving average.
template <class T>
Status ta_ema(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_dma(const Context& ctx, std::span<T> r, std::span<const T> input, double weight);
template <class T>
Status ta_sma(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t n, std::uint64_t m);
template <class T>
Status ta_lwma(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

// zscore, skewness, kurtosis, moment: standardised and higher moments over a moving window.
template <class T>
Status ta_zscore(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_skewness(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_kurtosis(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_moment(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods,
                 std::uint64_t k);
// Variance family: var, stddev; cov, corr2 of x and y; regbeta, regresi of y on x; slope,
// intercept, corr of a series on its time index.
template <class T>
Status ta_var(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_stddev(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_cov(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y, std::uint64_t periods);
template <class T>
Status ta_corr2(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y, std::uint64_t periods);
template <class T>
Status ta_regbeta(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::uint64_t periods);
template <class T>
Status ta_regresi(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::uint64_t periods);
template <class T>
Status ta_slope(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_intercept(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_corr(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

// Order statistics, entropy, extremes and drawdown: quantile (linear interpolation), rank in
// the window, min_max_diff (maximum minus minimum), entropy of binned values, weighted_delay
// (linearly weighted average of the values before the current one), hhv/llv (highest/lowest
// value), hhvbars/llvbars (bars since it; periods 0: since the range start), max_drawdown.
template <class T>
Status ta_quantile(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods, double q);
template <class T>
Status ta_rank(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_min_max_diff(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_entropy(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods,
                  std::uint64_t bins);
template <class T>
Status ta_weighted_delay(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_hhv(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_llv(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_hhvbars(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_llvbars(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_max_drawdown(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

// Event series. ref: the value `periods` positions back; count: true conditions in the window
// (periods 0: since the range start); barslast / barssince: bars since the last / the first
// true condition.
template <class T>
Status ta_ref(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_count(const Context& ctx, std::span<T> r, std::span<const std::uint8_t> input, std::uint64_t periods);
template <class T>
Status ta_barslast(const Context& ctx, std::span<T> r, std::span<const std::uint8_t> input);
template <class T>
Status ta_barssince(const Context& ctx, std::span<T> r, std::span<const std::uint8_t> input);

// Crossing signals, boolean results, double only: A crosses B upwards (cross) or downwards
// (rcross); the long forms only after at least n positions on the other side.
template <class T>
Status ta_cross(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b);
template <class T>
Status ta_rcross(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b);
template <class T>
Status ta_longcross(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b,
                    std::uint64_t n);
template <class T>
Status ta_rlongcross(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b,
                     std::uint64_t n);

// Conditional scans and gap filling: running sum / product of the valid values whose condition
// is true; the last valid value carried over NaN gaps; NaN values in the window.
template <class T>
Status ta_scan_add(const Context& ctx, std::span<T> r, std::span<const T> input,
                   std::span<const std::uint8_t> condition);
template <class T>
Status ta_scan_mul(const Context& ctx, std::span<T> r, std::span<const T> input,
                   std::span<const std::uint8_t> condition);
template <class T>
Status ta_backfill(const Context& ctx, std::span<T> r, std::span<const T> input);
template <class T>
Status ta_count_nans(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
// Cross-section of each time step (cc_rank, cc_zscore, bins), within its categories
// (group_rank, group_zscore) and neutralized by category (neutralize).
template <class T>
Status ta_cc_rank(const Context& ctx, std::span<T> r, std::span<const T> input);
template <class T>
Status ta_cc_zscore(const Context& ctx, std::span<T> r, std::span<const T> input);
template <class T>
Status ta_bins(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t bins);
template <class T>
Status ta_group_rank(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input);
template <class T>
Status ta_group_zscore(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input);
template <class T>
Status ta_neutralize(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input);

// Benchmark-relative metrics, the forward return label and split adjustment.
template <class T>
Status ta_beta(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const T> benchmark,
               std::uint64_t periods);
template <class T>
Status ta_alpha(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const T> benchmark,
                std::uint64_t periods);
template <class T>
Status ta_sharpe(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T>
Status ta_fret(const Context& ctx, std::span<T> r, std::span<const T> open, std::span<const T> close,
               std::span<const T> is_calc, std::uint64_t delay, std::uint64_t periods);
template <class T>
Status ta_bw_split(const Context& ctx, std::span<T> r, std::span<const T> price, std::span<const T> dividend,
                   std::span<const T> transfer_shares, std::span<const T> right_shares, std::span<const T> right_price);
template <class T>
Status ta_fw_split(const Context& ctx, std::span<T> r, std::span<const T> price, std::span<const T> dividend,
                   std::span<const T> transfer_shares, std::span<const T> right_shares, std::span<const T> right_price);

}  // namespace morvane::algo
