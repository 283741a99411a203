// Rolling Sharpe ratio: mean over population standard deviation of the window's returns.

#include <cmath>

#include "benchmark_window.hpp"
#include "morvane/algo/kernels.hpp"
#include "power_sums.hpp"
#include "window.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// μ / √v with μ = Σy/m and v = Σy²/m − μ·μ, where v > 0 or v is NaN; in every lane of L at once.
template <class L, class V>
inline V sharpe_of(V sum, V sum_sq, V m) noexcept {
  const V mu = sum / m;
  const V v = sum_sq / m - mu * mu;
  const auto spread = L::either(L::greater(v, L::splat(0)), L::invert(L::valid(v)));
  return L::select(spread, mu / L::sqrt(v), L::splat(kNaN<typename L::Element>));
}

// Σy and Σy² of a walk back, newest first.
template <class T>
struct WalkSums {
  T sum{}, sum_sq{};
  void enter(T y) noexcept {
    sum += y;
    sum_sq += y * y;
  }
};

// The fixed window's running Σy and Σy².
template <class L>
struct SharpeRule : PowerSums<L, 2> {
  using Value = typename L::Value;
  using T = typename L::Element;

  // Over at least two values.
  Value value(Value count) const noexcept {
    return L::select(L::less(count, L::splat(2)), L::splat(kNaN<T>),
                     sharpe_of<L>(this->sums[0], this->sums[1], count));
  }
};


}  // namespace

template <class T>
Status ta_sharpe(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  if (periods < 2) return Status::invalid_period("sharpe requires periods >= 2, got ", periods);
  if (!ctx.skip_nan()) {
    run_window_kernel<SharpeRule>(ctx, r, input, periods);
    return kOk;
  }
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> yb) {
    fill(rb, 0, rb.size(), kNaN<T>);
    walk_back_block<T, WalkSums>(rb, Range(ctx, rb.size()), periods, ctx.strict(), std::array{yb.data()},
                                 [](auto lanes, const auto& s, auto m) {
                                   return sharpe_of<decltype(lanes)>(s.sum, s.sum_sq, m);
                                 });
  }, r, input);
  return kOk;
}

#define MORVANE_INSTANTIATE(T) \
  template Status ta_sharpe<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
