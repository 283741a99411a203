// Moving average and moving product.

#include <algorithm>

#include "morvane/algo/kernels.hpp"
#include "power_sums.hpp"
#include "window.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// Σx over the window, divided by the count.
template <class L>
struct MeanRule : PowerSums<L, 1> {
  typename L::Value value(typename L::Value count) const noexcept { return this->sums[0] / count; }
};

// Zeros are counted rather than multiplied in, so a window regains its product when its zeros
// leave; the other values enter by multiplication and leave by division. A lane that takes no
// value multiplies or divides by 1, which changes nothing.
template <class L>
struct ProductRule {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  Value product = L::splat(1);
  typename L::Count zeros{};

  void enter(Value x, Mask take) noexcept {
    const Mask zero = L::both(take, L::is_zero(x));
    zeros += L::ones(zero);
    product = product * L::select(L::but_not(take, zero), x, L::splat(1));
  }
  void leave(Value x, Mask take) noexcept {
    const Mask zero = L::both(take, L::is_zero(x));
    zeros -= L::ones(zero);
    product = product / L::select(L::but_not(take, zero), x, L::splat(1));
  }
  Value value(Value) const noexcept { return L::select(L::positive(zeros), L::splat(0), product); }
};

// periods 0: the product of every valid value since the range start, carried over NaN gaps.
template <class T>
void cumulative_product(const Context& ctx, std::span<T> r, std::span<const T> x) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  T product = T(1);
  bool started = false;
  for (std::size_t i = range.s; i < range.e; ++i) {
    if (is_valid(x[i])) {
      product *= x[i];
      started = true;
    }
    r[i] = started ? product : kNaN<T>;
  }
}

}  // namespace

template <class T>
Status ta_ma(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  if (periods == 1) {  // the whole input, whatever the context says
    std::copy(input.begin(), input.end(), r.begin());
    return kOk;
  }
  run_window_kernel<MeanRule>(ctx, r, input, periods);
  return kOk;
}

template <class T>
Status ta_product(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  if (periods == 0) {
    run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) { cumulative_product(ctx, rb, xb); }, r, input);
  } else {
    run_window_kernel<ProductRule>(ctx, r, input, periods);
  }
  return kOk;
}

#define MORVANE_INSTANTIATE(T)                                                                     \
  template Status ta_ma<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);      \
  template Status ta_product<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
