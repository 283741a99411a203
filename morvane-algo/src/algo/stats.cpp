// Moving variance, covariance and correlation of two series, and the regression of one series
// on another. The two-series rules see a pair as one observation: a NaN in either member takes
// the whole pair out of the window.

#include <limits>
#include <tuple>

#include "morvane/algo/kernels.hpp"
#include "stats.hpp"

namespace morvane::algo {
namespace {

template <class L>
inline typename L::Value nan_lanes() noexcept {
  return L::splat(std::numeric_limits<typename L::Element>::quiet_NaN());
}

// Σx, Σy and Σxy of the pairs (x, y).
template <class L>
struct CovRule {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  using Pair = std::tuple<Value, Value>;
  static constexpr bool whole_windows = true;
  Value sx = L::splat(0), sy = L::splat(0), sxy = L::splat(0);

  void enter(const Pair& p, Mask take) noexcept {
    const Value x = L::select(take, std::get<0>(p), L::splat(0));
    const Value y = L::select(take, std::get<1>(p), L::splat(0));
    sx = sx + x;
    sy = sy + y;
    sxy = sxy + x * y;
  }
  void leave(const Pair& p, Mask take) noexcept {
    const Value x = L::select(take, std::get<0>(p), L::splat(0));
    const Value y = L::select(take, std::get<1>(p), L::splat(0));
    sx = sx - x;
    sy = sy - y;
    sxy = sxy - x * y;
  }
  // (Σxy − Σy·Σx/m)/(m − 1), sign kept.
  Value value(Value m) const noexcept {
    const Value c = (sxy - sy * sx / m) / (m - L::splat(1));
    return L::select(L::less(m, L::splat(2)), nan_lanes<L>(), c);
  }
};

// Σx, Σy, Σx², Σy² and Σxy of the pairs (x, y).
template <class L>
struct Corr2Rule {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  using Pair = std::tuple<Value, Value>;
  static constexpr bool whole_windows = true;
  Value sx = L::splat(0), sy = L::splat(0), sxx = L::splat(0), syy = L::splat(0), sxy = L::splat(0);

  void enter(const Pair& p, Mask take) noexcept {
    const Value x = L::select(take, std::get<0>(p), L::splat(0));
    const Value y = L::select(take, std::get<1>(p), L::splat(0));
    sx = sx + x;
    sy = sy + y;
    sxx = sxx + x * x;
    syy = syy + y * y;
    sxy = sxy + x * y;
  }
  void leave(const Pair& p, Mask take) noexcept {
    const Value x = L::select(take, std::get<0>(p), L::splat(0));
    const Value y = L::select(take, std::get<1>(p), L::splat(0));
    sx = sx - x;
    sy = sy - y;
    sxx = sxx - x * x;
    syy = syy - y * y;
    sxy = sxy - x * y;
  }
  // (Σxy − Σx·Σy/m)/√(Sxx·Syy) with the spreads Sxx, Syy clamped at 0; NaN unless the root
  // exceeds ε, so a constant series gives NaN.
  Value value(Value m) const noexcept {
    const Value zero = L::splat(0);
    Value spread_x = sxx - sx * sx / m;
    spread_x = L::select(L::less(spread_x, zero), zero, spread_x);
    Value spread_y = syy - sy * sy / m;
    spread_y = L::select(L::less(spread_y, zero), zero, spread_y);
    const Value d = L::sqrt(spread_x * spread_y);
    const Value c = (sxy - sx * sy / m) / d;
    const Mask ok = L::but_not(L::greater(d, L::splat(kEpsilon<typename L::Element>)), L::less(m, L::splat(2)));
    return L::select(ok, c, nan_lanes<L>());
  }
};

// Least squares of y on x over the pairs (y, x): Σx, Σy, Σx², Σxy. The coefficient, or the
// residual of the current pair; NaN where x is constant (|Sxx| not above ε).
template <class L, bool Residual>
struct RegressionRule {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  using Pair = std::tuple<Value, Value>;
  static constexpr bool whole_windows = true;
  Value sx = L::splat(0), sy = L::splat(0), sxx = L::splat(0), sxy = L::splat(0);

  void enter(const Pair& p, Mask take) noexcept {
    const Value y = L::select(take, std::get<0>(p), L::splat(0));
    const Value x = L::select(take, std::get<1>(p), L::splat(0));
    sx = sx + x;
    sy = sy + y;
    sxx = sxx + x * x;
    sxy = sxy + x * y;
  }
  void leave(const Pair& p, Mask take) noexcept {
    const Value y = L::select(take, std::get<0>(p), L::splat(0));
    const Value x = L::select(take, std::get<1>(p), L::splat(0));
    sx = sx - x;
    sy = sy - y;
    sxx = sxx - x * x;
    sxy = sxy - x * y;
  }
  Value value(Value m, const Pair& current) const noexcept {
    const Value spread_x = sxx - sx * sx / m;
    const Value magnitude = L::select(L::less(spread_x, L::splat(0)), -spread_x, spread_x);
    const Value beta = (sxy - sy * sx / m) / spread_x;
    const Mask ok = L::but_not(L::greater(magnitude, L::splat(kEpsilon<typename L::Element>)), L::less(m, L::splat(2)));
    Value out = beta;
    if constexpr (Residual) out = (std::get<0>(current) - sy / m) - (std::get<1>(current) - sx / m) * beta;
    return L::select(ok, out, nan_lanes<L>());
  }
};

template <class L>
using BetaRule = RegressionRule<L, false>;
template <class L>
using ResidualRule = RegressionRule<L, true>;

}  // namespace

template <class T>
Status ta_var(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  run_window_kernel<VarianceRule>(ctx, r, input, periods);
  return kOk;
}

template <class T>
Status ta_cov(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), x.size(), y.size()); !status) return status;
  run_window_kernel<CovRule>(ctx, r, inputs(x, y), periods);
  return kOk;
}

template <class T>
Status ta_corr2(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y,
                std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), x.size(), y.size()); !status) return status;
  run_window_kernel<Corr2Rule>(ctx, r, inputs(x, y), periods);
  return kOk;
}

template <class T>
Status ta_regbeta(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), y.size(), x.size()); !status) return status;
  run_window_kernel<BetaRule>(ctx, r, inputs(y, x), periods);
  return kOk;
}

template <class T>
Status ta_regresi(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), y.size(), x.size()); !status) return status;
  run_window_kernel<ResidualRule>(ctx, r, inputs(y, x), periods);
  return kOk;
}

#define MORVANE_INSTANTIATE(T)                                                                                   \
  template Status ta_var<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);                   \
  template Status ta_cov<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>, std::uint64_t); \
  template Status ta_corr2<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>, std::uint64_t); \
  template Status ta_regbeta<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>,            \
                                std::uint64_t);                                                                  \
  template Status ta_regresi<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>,            \
                                std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo
