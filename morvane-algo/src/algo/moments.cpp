// Rolling sample skewness and excess kurtosis from running power sums.

#include <limits>

#include "morvane/algo/kernels.hpp"
#include "power_sums.hpp"
#include "window.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// |v| < ε
template <class L>
auto nearly_zero(typename L::Value v) noexcept {
  // The threshold is the element type's machine epsilon as an absolute bound, not scaled by the
  // data, so a small but real variance of tiny values also counts as zero.
  const auto eps = L::splat(std::numeric_limits<typename L::Element>::epsilon());
  // Both tests are strict and a NaN fails both, so a NaN variance is not treated as zero and
  // passes through to the result.
  return L::both(L::less(v, eps), L::greater(v, -eps));
}

// Running Σx, Σx², Σx·(x·x).
template <class L>
struct SkewnessRule : PowerSums<L, 3> {
  using T = typename L::Element;
  using Value = typename L::Value;
  static constexpr bool whole_windows = true;

  // The adjusted Fisher–Pearson skewness; NaN under three values, 0 for a variance within ε of 0.
  Value value(Value m) const noexcept {
    const Value s1 = this->sums[0], s2 = this->sums[1], s3 = this->sums[2];
    const Value one = L::splat(1), two = L::splat(2), three = L::splat(3);
    const Value mu = s1 / m;
    // mu·(mu·m) equals mu·Σx, giving (Σx² − μΣx)/(m − 1); for 1, 2, 3: (14 − 12) / 2 = 1.
    const Value var = (s2 - mu * (mu * m)) / (m - one);
    const Value sd = L::sqrt(var);
    // Σ(x − μ)³ expanded, with 3μ²Σx − mμ³ folded into 2mμ³; for 1, 2, 3: 36 − 84 + 48 = 0, so the
    // skewness is 0.
    const Value m3 = (s3 - (mu * three) * s2) + mu * (mu * (mu * (two * m)));
    // At m = 2 this divides by zero; the select below discards that lane.
    const Value skew = (m / ((m - one) * (m - two))) * (m3 / (sd * (sd * sd)));
    // The count test is outermost, so a window under three values gives NaN even where its
    // variance is also near zero.
    return L::select(L::less(m, three), L::splat(kNaN<T>), L::select(nearly_zero<L>(var), L::splat(0), skew));
  }
};

// Running Σx, Σx², Σx·x², Σx²·x².
template <class L>
struct KurtosisRule : PowerSums<L, 4> {
  using T = typename L::Element;
  using Value = typename L::Value;
  static constexpr bool whole_windows = true;

  // The bias-corrected sample excess kurtosis; NaN under four values, 0 for a variance within ε
  // of 0.
  Value value(Value m) const noexcept {
    const Value s1 = this->sums[0], s2 = this->sums[1], s3 = this->sums[2], s4 = this->sums[3];
    const Value one = L::splat(1), two = L::splat(2), three = L::splat(3), four = L::splat(4), six = L::splat(6);
    const Value mu = s1 / m;
    const Value mu2 = mu * mu;
    const Value var = (s2 - mu2 * m) / (m - one);
    // Σ(x − μ)⁴ expanded, with 6μ²s2 − 4μ³Σx + mμ⁴ collapsed using Σx = mμ.
    const Value m4 = ((s4 - (mu * four) * s3) + (mu2 * six) * s2) - (mu2 * mu2) * (three * m);
    const Value a = ((m + one) * m) / (((m - two) * (m - one)) * (m - three));
    const Value b = ((three * (m - one)) * (m - one)) / ((m - two) * (m - three));
    // For 1, 2, 3, 4: var = 5/3, m4 = 10.25, a = 10/3, b = 13.5, giving −1.2.
    const Value kurt = a * (m4 / (var * var)) - b;
    return L::select(L::less(m, four), L::splat(kNaN<T>), L::select(nearly_zero<L>(var), L::splat(0), kurt));
  }
};

}  // namespace

template <class T>
Status ta_skewness(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  // A length mismatch returns before r is written.
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  run_window_kernel<SkewnessRule>(ctx, r, input, periods);
  return kOk;
}

template <class T>
Status ta_kurtosis(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  run_window_kernel<KurtosisRule>(ctx, r, input, periods);
  return kOk;
}

#define MORVANE_INSTANTIATE(T)                                                                       \
  template Status ta_skewness<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);  \
  template Status ta_kurtosis<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
