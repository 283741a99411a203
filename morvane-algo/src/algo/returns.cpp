// The forward return label: buy at the open `delay` bars ahead, sell at the close `periods` − 1
// bars after that.

#include <limits>

#include "cross_section.hpp"
#include "lanes.hpp"
#include "morvane/algo/kernels.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// The return at i, or NaN where the entry bar is not to be computed or has no price.
template <class L>
inline typename L::Value forward_return(typename L::Value flag, typename L::Value buy,
                                        typename L::Value sell) noexcept {
  using Value = typename L::Value;
  const Value zero = L::splat(0);
  const auto take = L::both(L::both(flag != zero, L::valid(flag)), buy != zero);
  return L::select(take, (sell - buy) / buy, L::splat(kNaN<typename L::Element>));  // NaN with either price
}

template <class T>
void fret_block(const Context& ctx, std::span<T> r, std::span<const T> open, std::span<const T> close,
                std::span<const T> is_calc, std::uint64_t delay, std::uint64_t periods) noexcept {
  const Range range(ctx, r.size());
  // The exit bar lies delay + periods − 1 bars ahead; a look-ahead past the range end (however
  // large, it is never wrapped round) leaves every position NaN.
  if (periods == 0 || range.empty() || delay >= range.e || periods - 1 >= range.e - delay) {
    fill(r, 0, r.size(), kNaN<T>);
    return;
  }
  const std::size_t h = delay + (periods - 1);
  const std::size_t s = range.s, e = std::max(range.s, range.e - h);  // positions s <= i < e
  fill(r, 0, s, kNaN<T>);
  fill(r, e, r.size(), kNaN<T>);
  // Positions are independent: several at once in vector lanes, each the one-position formula.
  using Side = Lanes<T, 16 / sizeof(T)>;
  using One = Lanes<T, 1>;
  const T* flag = is_calc.data() + delay;
  const T* buy = open.data() + delay;
  const T* sell = close.data() + h;
  std::size_t i = s;
  for (; i + Side::width <= e; i += Side::width) {
    Side::store(r.data() + i, forward_return<Side>(Side::load(flag + i), Side::load(buy + i), Side::load(sell + i)));
  }
  for (; i < e; ++i) r[i] = forward_return<One>(flag[i], buy[i], sell[i]);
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

}  // namespace morvane::algo::MORVANE_ISA
