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
