#pragma once
// A rolling count of the positions that meet a test, over the fixed window of n positions
// i − n + 1 … i cut at the block start, the positions before the range start taking part as
// history. Counts are integers, exact whatever the order; they are converted to the element
// type only when written.

#include <algorithm>
#include <cstdint>
#include <span>

#include "frame.hpp"

namespace morvane::algo {

// n >= 1. Under the strict flag the positions whose window is not yet full (i < n − 1) keep NaN.
template <class T, class In, class Test>
void rolling_count(std::span<T> r, std::span<In> x, Range range, std::uint64_t n, bool strict, Test test) noexcept {
  std::uint64_t count = 0;
  for (std::size_t k = range.s > n ? range.s - n : 0; k < range.s; ++k) count += test(x[k]);
  // Positions whose window still reaches the block start, then those that drop their oldest.
  const std::size_t warm_end = static_cast<std::size_t>(std::min<std::uint64_t>(n, range.e));
  std::size_t i = range.s;
  for (; i < warm_end; ++i) {
    count += test(x[i]);
    r[i] = strict && i + 1 < n ? kNaN<T> : static_cast<T>(count);
  }
  for (; i < range.e; ++i) {
    count += test(x[i]);
    count -= test(x[i - n]);
    r[i] = static_cast<T>(count);
  }
}

}  // namespace morvane::algo
