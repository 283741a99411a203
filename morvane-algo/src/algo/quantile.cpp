// Rolling quantile with linear interpolation between neighbouring order statistics.

#include <algorithm>
#include <cmath>

#include "frame.hpp"
#include "morvane/algo/kernels.hpp"
#include "scratch.hpp"
#include "sorted_window.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// The window of position i is the n positions up to i, cut at the block start (it may reach
// before the range start); its valid values are kept sorted as the window slides.
template <class T>
void quantile_block(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n, T q) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  if (range.empty()) return;
  const std::size_t s = range.s, e = range.e;
  const std::size_t first = s > n ? s - n : 0;  // the position leaving at s, or the block start
  const std::size_t room = SortedWindow<T>::room(std::min<std::uint64_t>(n, e - first));
  Scratch<T> buffer(room);
  if (!buffer) {
    fill(r, s, e, kNaN<T>);
    return;
  }
  SortedWindow<T> window(buffer.get(), room);
  for (std::size_t k = first; k < s; ++k) {
    if (is_valid(x[k])) window.insert(x[k]);
  }
  const bool strict = ctx.strict();
  for (std::size_t i = s; i < e; ++i) {
    const T v = x[i];
    const bool leaves = i >= n && is_valid(x[i - n]);
    if (is_valid(v)) {
      if (leaves) {
        window.replace(x[i - n], v);
      } else {
        window.insert(v);
      }
    } else if (leaves) {
      window.erase(x[i - n]);
    }
    const std::size_t c = window.size();
    if (!is_valid(v) || (strict && (i + 1 < n || c != n))) {
      r[i] = kNaN<T>;
      continue;
    }
    const T pos = static_cast<T>(c - 1) * q;
    const T lo = std::floor(pos);
    const T frac = pos - lo;
    const std::size_t a = std::min(static_cast<std::size_t>(lo), c - 1);
    if (frac == 0) {  // the order statistic itself, also where its neighbour is infinite
      r[i] = window[a];
    } else {
      const std::size_t b = std::min(a + 1, c - 1);
      r[i] = (T(1) - frac) * window[a] + frac * window[b];
    }
  }
}

}  // namespace

template <class T>
Status ta_quantile(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods, double q) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  const T qt = static_cast<T>(q);
  if (periods == 0 || !(qt >= 0 && qt <= 1)) {
    fill(r, 0, r.size(), kNaN<T>);
    return kOk;
  }
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) { quantile_block(ctx, rb, xb, periods, qt); }, r, input);
  return kOk;
}

#define MORVANE_INSTANTIATE(T) \
  template Status ta_quantile<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t, double);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
