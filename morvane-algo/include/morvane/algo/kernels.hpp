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

}  // namespace morvane::algo
