// Rolling Sharpe ratio: mean over population standard deviation of the window's returns.

#include <cmath>

#include "benchmark_window.hpp"
#include "morvane/algo/kernels.hpp"
#include "power_sums.hpp"
#include "window.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// μ / √v with μ = Σy/m and v = Σy²/m − μ·μ, where v > 0 or v is NaN, over at least two values.
template <class T>
inline T sharpe_of(T sum, T sum_sq, T m) noexcept {
  const T mu = sum / m;
  const T v = sum_sq / m - mu * mu;
  return v > T(0) || v != v ? mu / std::sqrt(v) : kNaN<T>;
}

// The fixed window's running Σy and Σy².
template <class L>
struct SharpeRule : PowerSums<L, 2> {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  using T = typename L::Element;

  Value value(Value count) const noexcept {
    const Value sum = this->sums[0], sum_sq = this->sums[1];
    if constexpr (L::width == 1) {
      return count >= T(2) ? sharpe_of(sum, sum_sq, count) : kNaN<T>;
    } else {
      // sharpe_of in every lane at once
      const Value mu = sum / count;
      const Value v = sum_sq / count - mu * mu;
      const Mask spread = L::invert(L::but_not(L::valid(v), L::greater(v, L::splat(0))));
      return L::select(L::but_not(spread, L::less(count, L::splat(2))), mu / L::sqrt(v), L::splat(kNaN<T>));
    }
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
  struct WalkSums {
    T sum = T(0), sum_sq = T(0);
  };
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> yb) {
    fill(rb, 0, rb.size(), kNaN<T>);
    walk_back_block<T, WalkSums>(
        rb, Range(ctx, rb.size()), periods, ctx.strict(), [&](std::size_t k) { return is_valid(yb[k]); },
        [&](WalkSums& s, std::size_t k) {
          s.sum += yb[k];
          s.sum_sq += yb[k] * yb[k];
        },
        [](const WalkSums& s, T m) { return sharpe_of(s.sum, s.sum_sq, m); });
  }, r, input);
  return kOk;
}

#define MORVANE_INSTANTIATE(T) \
  template Status ta_sharpe<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
