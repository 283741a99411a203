// Rolling Sharpe ratio: mean over population standard deviation of the window's returns.

#include <cmath>

#include "benchmark_window.hpp"
#include "morvane/algo/kernels.hpp"
#include "window.hpp"

namespace morvane::algo {
namespace {

// μ / √v with μ = Σy/m and v = Σy²/m − μ·μ, where v > 0 or v is NaN, over at least two values.
template <class T>
inline T sharpe_of(T sum, T sum_sq, T m) noexcept {
  const T mu = sum / m;
  const T v = sum_sq / m - mu * mu;
  return v > T(0) || v != v ? mu / std::sqrt(v) : kNaN<T>;
}

// The fixed window's running sums. A lane that takes no value adds +0, which leaves the sums as
// they are (they start at +0 and, rounding to nearest, never become −0).
template <class L>
struct SharpeRule {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  using T = typename L::Element;
  Value sum = L::splat(0), sum_sq = L::splat(0);

  void enter(Value x, Mask take) noexcept {
    const Value v = L::select(take, x, L::splat(0));
    sum = sum + v;
    sum_sq = sum_sq + v * v;
  }
  void leave(Value x, Mask take) noexcept {
    const Value v = L::select(take, x, L::splat(0));
    sum = sum - v;
    sum_sq = sum_sq - v * v;
  }
  Value value(Value count) const noexcept {
    if constexpr (L::width == 1) {
      return count >= T(2) ? sharpe_of(sum, sum_sq, count) : kNaN<T>;
    } else {
      Value out{};
      for (std::size_t lane = 0; lane < L::width; ++lane) {
        out[lane] = count[lane] >= T(2) ? sharpe_of(sum[lane], sum_sq[lane], count[lane]) : kNaN<T>;
      }
      return out;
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

}  // namespace morvane::algo
