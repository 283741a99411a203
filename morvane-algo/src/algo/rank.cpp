// Rank of the current value within its trailing window.

#include <algorithm>

#include "frame.hpp"
#include "morvane/algo/kernels.hpp"
#include "scratch.hpp"
#include "sorted_window.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// The positions window: the n positions up to i, cut at the block start and reaching before the
// range start. A valid value ranks 1 + the window's valid values strictly below it, wherever the
// window holds at least min_count valid values; NaN positions are left out of the window, and a
// NaN has no rank. An empty window (n = 0) holds no value.
template <class T>
void positions_rank_block(std::span<T> r, std::span<const T> x, std::size_t s, std::size_t e, std::uint64_t n,
                          std::uint64_t min_count) noexcept {
  const bool slid = n != 0 && slide_sorted_window(x.data(), s, e, n, [&](std::size_t i, const SortedWindow<T>& window) {
    const T v = x[i];
    r[i] = is_valid(v) && window.size() >= min_count ? static_cast<T>(1 + window.below(v)) : kNaN<T>;
  });
  if (!slid) fill(r, s, e, kNaN<T>);
}

// The window starts empty at the range start and holds the last n positions from there; its
// valid values are kept sorted and its NaN positions counted. A valid value ranks 1 + the NaN
// positions + the valid values strictly below it; a NaN gets the window length.
template <class T>
void rank_block(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  if (range.empty()) return;
  const std::size_t s = range.s, e = range.e;
  if (const std::uint64_t min_count = positions_min_count(ctx, n); min_count != 0) {
    positions_rank_block(r, x, s, e, n, min_count);
    return;
  }
  if (n == 0) {  // every value leaves as it enters
    for (std::size_t i = s; i < e; ++i) r[i] = is_valid(x[i]) ? T(1) : T(0);
    return;
  }
  const std::size_t room = SortedWindow<T>::room(std::min<std::uint64_t>(n, e - s));
  Scratch<T> buffer(room);
  if (!buffer) {
    fill(r, s, e, kNaN<T>);
    return;
  }
  SortedWindow<T> window(buffer.get(), room);
  const bool strict = ctx.strict();
  std::size_t nans = 0;
  for (std::size_t i = s; i < e; ++i) {
    const T v = x[i];
    const bool full = i - s >= n;  // position i - n leaves
    const bool leaves = full && is_valid(x[i - n]);
    std::size_t below = 0;
    if (is_valid(v)) {
      if (leaves) {
        below = window.replace_and_rank(x[i - n], v);
      } else {
        window.insert(v);
        below = window.below(v);
      }
    } else {
      ++nans;
      if (leaves) window.erase(x[i - n]);
    }
    if (full && !leaves) --nans;
    const std::size_t w = full ? n : i - s + 1;
    if (strict && w != n) {
      r[i] = kNaN<T>;
    } else if (is_valid(v)) {
      r[i] = static_cast<T>(1 + nans + below);
    } else {
      r[i] = static_cast<T>(w);
    }
  }
}

}  // namespace

template <class T>
Status ta_rank(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  // The whole array, whatever the inputs and the range; the positions window ranks a lone value
  // as any other window.
  if (periods == 1 && !ctx.positions()) {
    fill(r, 0, r.size(), T(1));
    return kOk;
  }
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) { rank_block(ctx, rb, xb, periods); }, r, input);
  return kOk;
}

#define MORVANE_INSTANTIATE(T) \
  template Status ta_rank<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
