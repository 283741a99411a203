#pragma once
// What every time-series kernel shares: the split of a panel into per-security blocks run in
// parallel, the computed position range of a block, and the NaN fill.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "morvane/algo/context.hpp"
#include "morvane/algo/pool.hpp"

namespace morvane::algo::MORVANE_ISA {

template <class T>
inline constexpr T kNaN = std::numeric_limits<T>::quiet_NaN();

template <class T>
inline bool is_valid(T x) noexcept {
  return x == x;
}

// The positions s <= i < e of a block that a kernel computes.
struct Range {
  std::size_t s, e;
  Range(const Context& ctx, std::size_t len) noexcept : s(ctx.start_of(len)), e(ctx.end_of(len)) {}
  bool empty() const noexcept { return s >= e; }
};

// How a series of `total` elements divides into blocks: `groups` blocks of total / groups
// elements (1 when there are more groups than elements), the last block taking what is left.
struct BlockLayout {
  std::size_t block_len = 0;
  std::size_t blocks = 0;

  BlockLayout(const Context& ctx, std::size_t total) noexcept {
    if (total == 0) return;
    std::size_t groups = std::max<std::size_t>(ctx.groups, 1);
    block_len = total >= groups ? total / groups : 1;
    blocks = total / block_len + (total % block_len != 0);
  }
};

// A task takes whole blocks, at least this many elements' worth, so that short blocks do not
// drown in scheduling and a small call stays on the caller's thread.
inline constexpr std::size_t kTaskElements = 8192;

// Runs proc(lanes, len, rows of each series…) over every block, in parallel: K consecutive
// blocks of the full length side by side (lanes = K, row pointers to each block), any other
// block alone (lanes = 1). The first series gives the length; the kernel entry has checked that
// every series has it.
template <std::size_t K, class Proc, class First, class... Rest>
void run_block_lanes(const Context& ctx, Proc&& proc, std::span<First> first, std::span<Rest>... rest) noexcept {
  const std::size_t total = first.size();
  const BlockLayout layout(ctx, total);
  if (layout.blocks == 0) return;
  const std::size_t len = layout.block_len;
  std::size_t per_task = std::max<std::size_t>(1, (kTaskElements + len - 1) / len);
  per_task = (per_task + K - 1) / K * K;
  const std::size_t tasks = (layout.blocks + per_task - 1) / per_task;
  // Lanes count positions in 32-bit integers for 32-bit floats; longer blocks go one by one.
  const std::size_t full_blocks = len < (std::size_t{1} << 31) ? total / len : 0;
  auto task = [&](std::size_t t) {
    const std::size_t first_block = t * per_task;
    const std::size_t last_block = std::min(layout.blocks, first_block + per_task);
    for (std::size_t b = first_block; b < last_block;) {
      const std::size_t lanes = K > 1 && b + K <= last_block && b + K <= full_blocks ? K : 1;
      auto rows_of = [&](auto* base) {
        std::array<decltype(base), K> rows{};
        for (std::size_t lane = 0; lane < lanes; ++lane) rows[lane] = base + (b + lane) * len;
        return rows;
      };
      const std::size_t this_len = std::min(len, total - b * len);  // the last block may be short
      // The row arrays are temporaries that live until proc returns.
      proc(lanes, this_len, rows_of(first.data()).data(), rows_of(rest.data()).data()...);
      b += lanes;
    }
  };
  parallel_for(tasks, task);
}

// Runs proc(block of each series…) for every block, in parallel.
template <class Proc, class First, class... Rest>
void run_blocks(const Context& ctx, Proc&& proc, std::span<First> first, std::span<Rest>... rest) noexcept {
  run_block_lanes<1>(ctx, [&](std::size_t, std::size_t len, First* const* f, Rest* const*... r) {
    proc(std::span<First>(f[0], len), std::span<Rest>(r[0], len)...);
  }, first, rest...);
}

template <class T>
inline void fill(std::span<T> r, std::size_t from, std::size_t to, T value) noexcept {
  std::fill(r.begin() + from, r.begin() + to, value);
}

// The least number of valid values a positions window of n needs for a result (1 or more), or 0
// where the context keeps another window.
inline std::uint64_t positions_min_count(const Context& ctx, std::uint64_t n) noexcept {
  return ctx.positions() ? std::max<std::uint64_t>(ctx.min_count(n), 1) : 0;
}

// NaN everywhere outside the computed range; a driver writes every position inside it.
template <class T>
inline void fill_outside(std::span<T> r, Range range) noexcept {
  if (range.empty()) {
    fill(r, 0, r.size(), kNaN<T>);
    return;
  }
  fill(r, 0, range.s, kNaN<T>);
  fill(r, range.e, r.size(), kNaN<T>);
}

}  // namespace morvane::algo::MORVANE_ISA
