#pragma once
// The running sums of the variance family, shared by var (stats) and stddev.

#include <limits>

#include "window.hpp"

namespace morvane::algo {

template <class T>
inline constexpr T kEpsilon = std::numeric_limits<T>::epsilon();

// Σx and Σx² over the window. A lane that takes nothing adds +0 (and +0·+0), which leaves the
// sums as they are. Only whole windows count in the fixed window; fewer than two values give NaN.
template <class L>
struct VarianceRule {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  static constexpr bool whole_windows = true;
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
  // (Σx² − Σx·Σx/m)/(m − 1), a negative rounding residue taken as 0.
  Value variance(Value m) const noexcept {
    const Value v = (sum_sq - sum * sum / m) / (m - L::splat(1));
    const Value clamped = L::select(L::less(v, L::splat(0)), L::splat(0), v);
    return L::select(L::less(m, L::splat(2)), L::splat(std::numeric_limits<typename L::Element>::quiet_NaN()), clamped);
  }
  Value value(Value m) const noexcept { return variance(m); }
};

}  // namespace morvane::algo
