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

}  // namespace morvane::algo
