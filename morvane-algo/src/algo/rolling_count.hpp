#pragma once
// Rolling counts of the positions that meet a test, and the chunk tests that let runs of
// positions where nothing happens go by a chunk at a time.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "frame.hpp"

namespace morvane::algo::MORVANE_ISA {

// A count or a distance as a result. Through a signed integer: counts stay far below 2^63, and
// x86-64 converts signed integers in one instruction, unsigned ones in several.
template <class T>
inline T as_float(std::uint64_t count) noexcept {
  return static_cast<T>(static_cast<std::int64_t>(count));
}

// Positions are looked at a chunk at a time where a whole chunk can be decided at once.
inline constexpr std::size_t kChunk = 16;

// Whether the kChunk values from p on are all valid: compared 16 bytes at a time.
template <class T>
inline bool chunk_all_valid(const T* p) noexcept {
  using Int = std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t>;
  typedef T Vec __attribute__((vector_size(16), aligned(alignof(T)), may_alias));
  typedef Int Mask __attribute__((vector_size(16)));
  constexpr std::size_t per = 16 / sizeof(T);
  Mask nan{};
  for (std::size_t k = 0; k < kChunk; k += per) {
    const Vec v = *reinterpret_cast<const Vec*>(p + k);
    nan |= v != v;
  }
  Int any = 0;
  for (std::size_t k = 0; k < per; ++k) any |= nan[k];
  return any == 0;
}

// Whether the kChunk bytes from p on are all zero.
inline bool chunk_all_zero(const std::uint8_t* p) noexcept {
  std::uint64_t words[kChunk / 8];
  std::memcpy(words, p, sizeof words);
  std::uint64_t any = 0;
  for (std::uint64_t w : words) any |= w;
  return any == 0;
}

// The number of positions that pass `test` among i − n + 1 … i (cut at the block start), the
// positions before the range start taking part as history; n >= 1. Under the strict flag the
// positions whose window is not yet full (i < n − 1) keep NaN. `none(p)` tells that no position
// of the chunk from p on passes: where neither the entering nor the leaving chunk has one, the
// count stays as it is over the whole chunk. A `least_failing` other than 0 writes the count only
// where at least that many positions of the window fail the test (and NaN elsewhere), in place
// of the strict test: the positions window of a count of NaN, whose valid values fail it.
template <class T, class In, class Test, class None>
void rolling_count(std::span<T> r, std::span<In> x, Range range, std::uint64_t n, bool strict, Test test,
                   None none, std::uint64_t least_failing = 0) noexcept {
  std::uint64_t count = 0;
  for (std::size_t k = range.s > n ? range.s - n : 0; k < range.s; ++k) count += test(x[k]);
  // Positions whose window still reaches the block start, then those that drop their oldest.
  const std::size_t warm_end = static_cast<std::size_t>(std::min<std::uint64_t>(n, range.e));
  std::size_t i = range.s;
  // The count over a window of `positions` positions.
  auto result = [&](std::uint64_t positions) {
    return least_failing != 0 && positions - count < least_failing ? kNaN<T> : as_float<T>(count);
  };
  for (; i < warm_end; ++i) {
    count += test(x[i]);
    r[i] = strict && i + 1 < n ? kNaN<T> : result(i + 1);
  }
  auto step = [&](std::size_t at) {
    count += test(x[at]);
    count -= test(x[at - n]);
    r[at] = result(n);
  };
  for (; i + kChunk <= range.e; i += kChunk) {
    if (none(&x[i]) && none(&x[i - n])) {
      fill(r, i, i + kChunk, result(n));
    } else {
      for (std::size_t k = i; k < i + kChunk; ++k) step(k);
    }
  }
  for (; i < range.e; ++i) step(i);
}

}  // namespace morvane::algo::MORVANE_ISA
