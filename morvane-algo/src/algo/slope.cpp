// Least squares of a series on its time index inside the window: slope, intercept (the fitted
// value at the oldest point) and the correlation with time, all on one core.

#include <limits>

#include "morvane/algo/kernels.hpp"
#include "window.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

enum class TimeFit { slope, intercept, corr };

// The fit from the window's sums over its m values at time indexes k: Σy, Σky − Σy (the index
// counts from 0), Σy² (for the correlation), Σk and Σk².
template <class L, TimeFit Fit>
inline typename L::Value time_fit(typename L::Value m, typename L::Value sy, typename L::Value s_ky,
                                  typename L::Value syy, typename L::Value sk, typename L::Value skk) noexcept {
  using T = typename L::Element;
  using Value = typename L::Value;
  const Value nan = L::splat(std::numeric_limits<T>::quiet_NaN());
  const Value dk = skk * m - sk * sk;
  if constexpr (Fit == TimeFit::slope) {
    return L::select(L::equal(dk, L::splat(0)), nan, (s_ky * m - sy * sk) / dk);
  } else if constexpr (Fit == TimeFit::intercept) {
    return L::select(L::equal(dk, L::splat(0)), nan, (sy * skk - sk * s_ky) / dk);
  } else {
    const Value q = dk * (syy * m - sy * sy);
    return L::select(L::greater(q, L::splat(0)), (s_ky * m - sy * sk) / L::sqrt(q), nan);
  }
}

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
    const Value sk = ((m - L::splat(1)) * m) * L::splat(T(0.5));
    const Value skk = (((m - L::splat(1)) * m) * (L::splat(2) * m - L::splat(1))) / L::splat(6);
    return time_fit<L, Fit>(m, sy, sky - sy, syy, sk, skk);
  }
};

// The positions window's fit: a value's time index is its position in the window (0 at the
// window's oldest position), gaps included, so Σk and Σk² over the valid values are kept as sums
// too. Weights w = k + 1 as above, but a position enters with the number of positions the window
// holds once it is in, and every weight drops by one whenever a position leaves, valid or not:
// Σw² − 2Σw + m is the sum of the dropped weights' squares. Sums of whole numbers, exact while
// they stay below 2^24 (float) or 2^53 (double): a window of up to 368 or 2^17 positions.
template <class L, TimeFit Fit>
struct PositionalTimeRegressionRule {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  Value sy = L::splat(0), sky = L::splat(0), syy = L::splat(0), sw = L::splat(0), sww = L::splat(0);
  typename L::Count held{}, positions{};

  void enter(Value y, Mask take) noexcept {
    held += L::ones(take);
    positions += L::ones(L::all_set());
    const Value w = L::to_value(positions);
    const Value v = L::select(take, y, L::splat(0));
    sy = sy + v;
    sky = sky + v * w;
    sw = sw + L::select(take, w, L::splat(0));
    sww = sww + L::select(take, w * w, L::splat(0));
    if constexpr (Fit == TimeFit::corr) syy = syy + v * v;
  }
  void leave(Value y, Mask take) noexcept {
    const Value count = L::to_value(held);
    held -= L::ones(take);
    positions -= L::ones(L::all_set());
    sky = sky - sy;
    sww = (sww - (sw + sw)) + count;
    sw = sw - count;
    const Value v = L::select(take, y, L::splat(0));
    sy = sy - v;
    if constexpr (Fit == TimeFit::corr) syy = syy - v * v;
  }
  Value value(Value m) const noexcept {
    return time_fit<L, Fit>(m, sy, sky - sy, syy, sw - m, (sww - (sw + sw)) + m);
  }
};

template <class L>
using SlopeRule = TimeRegressionRule<L, TimeFit::slope>;
template <class L>
using InterceptRule = TimeRegressionRule<L, TimeFit::intercept>;
template <class L>
using TimeCorrRule = TimeRegressionRule<L, TimeFit::corr>;
template <class L>
using PositionalSlopeRule = PositionalTimeRegressionRule<L, TimeFit::slope>;
template <class L>
using PositionalInterceptRule = PositionalTimeRegressionRule<L, TimeFit::intercept>;
template <class L>
using PositionalTimeCorrRule = PositionalTimeRegressionRule<L, TimeFit::corr>;

// The shared core: a window of fewer than two values has no line, so periods below 2 is NaN
// everywhere, without forming blocks.
template <template <class> class Rule, template <class> class PositionalRule, class T>
Status linear_reg_core(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  if (periods < 2) {
    fill(r, 0, r.size(), kNaN<T>);
    return kOk;
  }
  if (ctx.positions()) {
    run_window_kernel<PositionalRule>(ctx, r, input, periods);
  } else {
    run_window_kernel<Rule>(ctx, r, input, periods);
  }
  return kOk;
}

}  // namespace

template <class T>
Status ta_slope(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  return linear_reg_core<SlopeRule, PositionalSlopeRule>(ctx, r, input, periods);
}

template <class T>
Status ta_intercept(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  return linear_reg_core<InterceptRule, PositionalInterceptRule>(ctx, r, input, periods);
}

template <class T>
Status ta_corr(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  return linear_reg_core<TimeCorrRule, PositionalTimeCorrRule>(ctx, r, input, periods);
}

#define MORVANE_INSTANTIATE(T)                                                                        \
  template Status ta_slope<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);     \
  template Status ta_intercept<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t); \
  template Status ta_corr<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
