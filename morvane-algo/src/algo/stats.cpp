// Moving variance, covariance and correlation of two series, and the regression of one series
// on another. The two-series rules see a pair as one observation: a NaN in either member takes
// the whole pair out of the window.

#include <limits>
#include <tuple>

#include "morvane/algo/kernels.hpp"
#include "stats.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

template <class L>
inline typename L::Value nan_lanes() noexcept {
  return L::splat(std::numeric_limits<typename L::Element>::quiet_NaN());
}

// Σa, Σb and Σab of the pairs (a, b), with Σa² and Σb² where asked. A pair that is not taken
// adds +0 to every sum, which leaves them as they are.
template <class L, bool SquaresOfA, bool SquaresOfB>
struct PairSums {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  using Pair = std::tuple<Value, Value>;
  Value sa = L::splat(0), sb = L::splat(0), sab = L::splat(0), saa = L::splat(0), sbb = L::splat(0);

  void enter(const Pair& p, Mask take) noexcept {
    step(p, take, [](Value s, Value d) { return s + d; });
  }
  void leave(const Pair& p, Mask take) noexcept {
    step(p, take, [](Value s, Value d) { return s - d; });
  }

 private:
  template <class Op>
  void step(const Pair& p, Mask take, Op op) noexcept {
    const Value a = L::select(take, std::get<0>(p), L::splat(0));
    const Value b = L::select(take, std::get<1>(p), L::splat(0));
    sa = op(sa, a);
    sb = op(sb, b);
    if constexpr (SquaresOfA) saa = op(saa, a * a);
    if constexpr (SquaresOfB) sbb = op(sbb, b * b);
    sab = op(sab, a * b);
  }
};

// Σx, Σy and Σxy of the pairs (x, y).
template <class L>
struct CovRule : PairSums<L, false, false> {
  using Value = typename L::Value;
  static constexpr bool whole_windows = true;

  // (Σxy − Σy·Σx/m)/(m − 1), sign kept.
  Value value(Value m) const noexcept {
    const Value sx = this->sa, sy = this->sb, sxy = this->sab;
    const Value c = (sxy - sy * sx / m) / (m - L::splat(1));
    return L::select(L::less(m, L::splat(2)), nan_lanes<L>(), c);
  }
};

// Σx, Σy, Σx², Σy² and Σxy of the pairs (x, y).
template <class L>
struct Corr2Rule : PairSums<L, true, true> {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  static constexpr bool whole_windows = true;

  // (Σxy − Σx·Σy/m)/√(Sxx·Syy) with the spreads Sxx, Syy clamped at 0; NaN unless the root
  // exceeds ε, so a constant series gives NaN.
  Value value(Value m) const noexcept {
    const Value sx = this->sa, sy = this->sb, sxx = this->saa, syy = this->sbb, sxy = this->sab;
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
struct RegressionRule : PairSums<L, false, true> {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  using Pair = std::tuple<Value, Value>;
  static constexpr bool whole_windows = true;

  Value value(Value m, const Pair& current) const noexcept {
    const Value sy = this->sa, sx = this->sb, sxx = this->sbb, sxy = this->sab;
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

// A rule over two series of the same length, in the order the function takes them.
template <template <class> class Rule, class T>
Status two_series_window(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b,
                         std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), a.size(), b.size()); !status) return status;
  run_window_kernel<Rule>(ctx, r, inputs(a, b), periods);
  return kOk;
}

template <class T>
Status ta_cov(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y, std::uint64_t periods) {
  return two_series_window<CovRule>(ctx, r, x, y, periods);
}

template <class T>
Status ta_corr2(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y,
                std::uint64_t periods) {
  return two_series_window<Corr2Rule>(ctx, r, x, y, periods);
}

template <class T>
Status ta_regbeta(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::uint64_t periods) {
  return two_series_window<BetaRule>(ctx, r, y, x, periods);
}

template <class T>
Status ta_regresi(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::uint64_t periods) {
  return two_series_window<ResidualRule>(ctx, r, y, x, periods);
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

}  // namespace morvane::algo::MORVANE_ISA
