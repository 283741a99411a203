// The forward return label: buy at the open `delay` bars ahead, sell at the close `periods` − 1
// bars after that.

#include <limits>

#include "cross_section.hpp"
#include "morvane/algo/kernels.hpp"

namespace morvane::algo {
namespace {

template <class T>
void fret_block(const Context& ctx, std::span<T> r, std::span<const T> open, std::span<const T> close,
                std::span<const T> is_calc, std::uint64_t delay, std::uint64_t periods) noexcept {
  fill(r, 0, r.size(), kNaN<T>);
  const Range range(ctx, r.size());
  if (periods == 0 || range.empty()) return;
  // The exit bar lies delay + periods − 1 bars ahead; a look-ahead past the range end (however
  // large, it is never wrapped round) leaves every position NaN.
  const std::uint64_t ahead = periods - 1;
  if (delay >= range.e || ahead >= range.e - delay) return;
  const std::size_t h = delay + ahead;
  for (std::size_t i = range.s; i + h < range.e; ++i) {
    const std::size_t j = i + delay, k = i + h;
    const T flag = is_calc[j], buy = open[j], sell = close[k];
    if (!(flag != T(0) && flag == flag) || buy == T(0)) continue;
    r[i] = (sell - buy) / buy;  // NaN with either price
  }
}

}  // namespace

template <class T>
Status ta_fret(const Context& ctx, std::span<T> r, std::span<const T> open, std::span<const T> close,
               std::span<const T> is_calc, std::uint64_t delay, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), open.size(), close.size(), is_calc.size()); !status) return status;
  PanelShape shape;
  if (auto status = PanelShape::of(r.size(), std::max<std::size_t>(ctx.groups, 1), shape); !status) return status;
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> ob, std::span<const T> cb, std::span<const T> fb) {
    fret_block(ctx, rb, ob, cb, fb, delay, periods);
  }, r, open, close, is_calc);
  return kOk;
}

#define MORVANE_INSTANTIATE(T)                                                                          \
  template Status ta_fret<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>,     \
                             std::span<const T>, std::uint64_t, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo
