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

}  // namespace morvane::algo
