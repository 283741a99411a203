#pragma once
// The running sums of the variance family, shared by var (stats) and stddev.

#include <limits>

#include "power_sums.hpp"
#include "window.hpp"

namespace morvane::algo::MORVANE_ISA {

template <class T>
inline constexpr T kEpsilon = std::numeric_limits<T>::epsilon();

// Σx and Σx² over the window. Only whole windows count in the fixed window; fewer than two
// values give NaN.
template <class L>
struct VarianceRule : PowerSums<L, 2> {
  using Value = typename L::Value;
  static constexpr bool whole_windows = true;

  // (Σx² − Σx·Σx/m)/(m − 1), a negative rounding residue taken as 0.
  Value variance(Value m) const noexcept {
    const Value sum = this->sums[0], sum_sq = this->sums[1];
    const Value v = (sum_sq - sum * sum / m) / (m - L::splat(1));
    const Value clamped = L::select(L::less(v, L::splat(0)), L::splat(0), v);
    return L::select(L::less(m, L::splat(2)), L::splat(std::numeric_limits<typename L::Element>::quiet_NaN()), clamped);
  }
  Value value(Value m) const noexcept { return variance(m); }
};

}  // namespace morvane::algo::MORVANE_ISA
