// Rank of the current value within its trailing window.

#include <algorithm>

#include "frame.hpp"
#include "morvane/algo/kernels.hpp"
#include "scratch.hpp"
#include "sorted_window.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// The window starts empty at the range start and holds the last n positions from there; its
// valid values are kept sorted and its NaN positions counted. A valid value ranks 1 + the NaN
// positions + the valid values strictly below it; a NaN gets the window length.
template <class T>
void rank_block(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  if (range.empty()) return;
  const std::size_t s = range.s, e = range.e;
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
  if (periods == 1) {  // the whole array, whatever the inputs and the range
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
