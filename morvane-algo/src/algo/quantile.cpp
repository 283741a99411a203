// Rolling quantile with linear interpolation between neighbouring order statistics.

#include <algorithm>
#include <cmath>

#include "frame.hpp"
#include "morvane/algo/kernels.hpp"
#include "sorted_window.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// The window of position i is the n positions up to i, cut at the block start (it may reach
// before the range start); its valid values are kept sorted as the window slides. The fixed
// window writes where the current value is valid; the positions window wherever the window holds
// at least min_count valid values.
template <class T>
void quantile_block(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n, T q) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  if (range.empty()) return;
  const std::size_t s = range.s, e = range.e;
  const bool strict = ctx.strict();
  const std::uint64_t min_count = positions_min_count(ctx, n);
  const bool slid = slide_sorted_window(x.data(), s, e, n, [&](std::size_t i, const SortedWindow<T>& window) {
    const std::size_t c = window.size();
    const bool write = min_count != 0 ? c >= min_count : is_valid(x[i]) && !(strict && (i + 1 < n || c != n));
    if (!write) {
      r[i] = kNaN<T>;
      return;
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
  });
  if (!slid) fill(r, s, e, kNaN<T>);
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
