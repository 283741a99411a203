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

}  // namespace morvane::algo
