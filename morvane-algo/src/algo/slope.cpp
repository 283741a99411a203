// Least squares of a series on its time index inside the window: slope, intercept (the fitted
// value at the oldest point) and the correlation with time, all on one core.

#include <limits>

#include "morvane/algo/kernels.hpp"
#include "window.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

enum class TimeFit { slope, intercept, corr };

// Sy, Sky and, for the correlation, Syy. Sky weights the window's values 1, 2, … from the oldest:
// a value enters with the number of values the window holds once it is in, and when one leaves,
// every weight drops by one (Sky − Sy), so the leaving value has weight 0 and the others are
// again 1 … as a NaN leaves the fixed window. The time index k = weight − 1 is applied when the
// result is formed; Σk and Σk² come from closed forms.
template <class L, TimeFit Fit>
struct TimeRegressionRule {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  static constexpr bool whole_windows = true;
  Value sy = L::splat(0), sky = L::splat(0), syy = L::splat(0);
  typename L::Count held{};

  void enter(Value y, Mask take) noexcept {
    held += L::ones(take);
    const Value v = L::select(take, y, L::splat(0));
    sy = sy + v;
    sky = sky + v * L::to_value(held);
    if constexpr (Fit == TimeFit::corr) syy = syy + v * v;
  }
  void leave(Value y, Mask take) noexcept {
    held -= L::ones(take);
    sky = sky - L::select(take, sy, L::splat(0));
    const Value v = L::select(take, y, L::splat(0));
    sy = sy - v;
    if constexpr (Fit == TimeFit::corr) syy = syy - v * v;
  }
  Value value(Value m) const noexcept {
    using T = typename L::Element;
    const Value nan = L::splat(std::numeric_limits<T>::quiet_NaN());
    const Value sk = ((m - L::splat(1)) * m) * L::splat(T(0.5));
    const Value skk = (((m - L::splat(1)) * m) * (L::splat(2) * m - L::splat(1))) / L::splat(6);
    const Value dk = skk * m - sk * sk;
    const Value s_ky = sky - sy;
    if constexpr (Fit == TimeFit::slope) {
      return L::select(L::equal(dk, L::splat(0)), nan, (s_ky * m - sy * sk) / dk);
    } else if constexpr (Fit == TimeFit::intercept) {
      return L::select(L::equal(dk, L::splat(0)), nan, (sy * skk - sk * s_ky) / dk);
    } else {
      const Value q = dk * (syy * m - sy * sy);
      return L::select(L::greater(q, L::splat(0)), (s_ky * m - sy * sk) / L::sqrt(q), nan);
    }
  }
};

template <class L>
using SlopeRule = TimeRegressionRule<L, TimeFit::slope>;
template <class L>
using InterceptRule = TimeRegressionRule<L, TimeFit::intercept>;
template <class L>
using TimeCorrRule = TimeRegressionRule<L, TimeFit::corr>;

// The shared core: a window of fewer than two values has no line, so periods below 2 is NaN
// everywhere, without forming blocks.
template <template <class> class Rule, class T>
Status linear_reg_core(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  if (periods < 2) {
    fill(r, 0, r.size(), kNaN<T>);
    return kOk;
  }
  run_window_kernel<Rule>(ctx, r, input, periods);
  return kOk;
}

}  // namespace

template <class T>
Status ta_slope(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  return linear_reg_core<SlopeRule>(ctx, r, input, periods);
}

template <class T>
Status ta_intercept(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  return linear_reg_core<InterceptRule>(ctx, r, input, periods);
}

template <class T>
Status ta_corr(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  return linear_reg_core<TimeCorrRule>(ctx, r, input, periods);
}

#define MORVANE_INSTANTIATE(T)                                                                        \
  template Status ta_slope<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);     \
  template Status ta_intercept<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t); \
  template Status ta_corr<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
