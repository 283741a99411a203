#pragma once
// The running sums of the powers of a window's values, shared by the rules built on them.

#include <cstddef>

namespace morvane::algo::MORVANE_ISA {

// sums[k] = Σx^(k+1) over the values the window holds, for k < P (x² is formed once per value,
// x³ as x·x², x⁴ as x²·x²). A lane that takes nothing adds +0 (and +0·+0, …), which leaves the
// sums as they are: they start at +0 and, rounding to nearest, never become −0. Selecting the
// operand rather than the result keeps the select off the chains of additions.
template <class L, std::size_t P>
struct PowerSums {
  static_assert(P >= 1 && P <= 4);
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  Value sums[P] = {};

  void enter(Value x, Mask take) noexcept {
    step(x, take, [](Value s, Value d) { return s + d; });
  }
  void leave(Value x, Mask take) noexcept {
    step(x, take, [](Value s, Value d) { return s - d; });
  }

 private:
  template <class Op>
  void step(Value x, Mask take, Op op) noexcept {
    const Value v = L::select(take, x, L::splat(0));
    sums[0] = op(sums[0], v);
    if constexpr (P >= 2) {
      const Value sq = v * v;
      sums[1] = op(sums[1], sq);
      if constexpr (P >= 3) sums[2] = op(sums[2], v * sq);
      if constexpr (P >= 4) sums[3] = op(sums[3], sq * sq);
    }
  }
};

}  // namespace morvane::algo::MORVANE_ISA
