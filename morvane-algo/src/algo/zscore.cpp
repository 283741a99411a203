// Rolling z-score of the current value against its window.

#include <limits>

#include "morvane/algo/kernels.hpp"
#include "power_sums.hpp"
#include "window.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// Running Σx and Σx²; the result also needs the current value.
template <class L>
struct ZscoreRule : PowerSums<L, 2> {
  using T = typename L::Element;
  using Value = typename L::Value;
  static constexpr bool whole_windows = true;

  // Fewer than two values give NaN; a variance below ε (a constant window, or one that rounding
  // took below 0) gives 0.
  Value value(Value m, Value current) const noexcept {
    const Value s1 = this->sums[0], s2 = this->sums[1];
    const Value one = L::splat(1), eps = L::splat(std::numeric_limits<T>::epsilon());
    const Value var = (s2 - s1 * s1 / m) / (m - one);
    const auto flat = L::less(var, eps);
    const Value z = (current - s1 / m) / L::sqrt(L::select(flat, one, var));
    return L::select(L::less(m, L::splat(2)), L::splat(kNaN<T>), L::select(flat, L::splat(0), z));
  }
};

}  // namespace

template <class T>
Status ta_zscore(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  run_window_kernel<ZscoreRule>(ctx, r, input, periods);
  return kOk;
}

#define MORVANE_INSTANTIATE(T) \
  template Status ta_zscore<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
