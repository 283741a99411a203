// Moving sums: over a window, running totals, and the bars back to an amount.

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "morvane/algo/kernels.hpp"
#include "power_sums.hpp"
#include "tiles.hpp"
#include "window.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// Σx over the window.
template <class L>
struct SumRule : PowerSums<L, 1> {
  typename L::Value value(typename L::Value) const noexcept { return this->sums[0]; }
};

// A sum of the values whose condition is true. In the NaN-skipping and positions windows the
// window is made of the valid values whatever their condition, and only those under a true
// condition count.
template <class L>
struct SumIfRule {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  Value sum = L::splat(0);

  void enter(const std::tuple<Value, Mask>& p, Mask take) noexcept {
    const auto& [x, condition] = p;
    sum = sum + L::select(L::both(take, condition), x, L::splat(0));
  }
  void leave(const std::tuple<Value, Mask>& p, Mask take) noexcept {
    const auto& [x, condition] = p;
    sum = sum - L::select(L::both(take, condition), x, L::splat(0));
  }
  Value value(Value) const noexcept { return sum; }
  // Only a value under a true condition is added, so only such a value can poison the sum.
  static Mask nonfinite(const std::tuple<Value, Mask>& p) noexcept {
    const auto& [x, condition] = p;
    return L::both(condition, L::invert(L::finite(x)));
  }
};

// In the fixed window only a NaN under a true condition is missing: a position whose condition
// is false takes no part, whatever its value.
template <class L>
struct FixedSumIfRule : SumIfRule<L> {
  static typename L::Mask valid(const std::tuple<typename L::Value, typename L::Mask>& p) noexcept {
    const auto& [x, condition] = p;
    return L::invert(L::but_not(condition, L::valid(x)));
  }
};

// Every position of every lane taken as it is: the condition of a plain running total.
template <class L>
struct Always {
  typename L::Mask load(std::size_t) const noexcept { return L::invert(typename L::Mask{}); }
};

// periods 0: the total of the valid values (under a true condition) since the range start,
// carried over the positions that add nothing; NaN until the first value is added. The flags
// are not consulted. A lane that adds nothing adds +0, which leaves the total as it is (it
// starts at +0 and never becomes -0).
template <class L, class Out, class In, class Cond>
void running_total(Out&& r, In&& x, Cond&& condition, std::size_t len, Range range) noexcept {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  const Value nan = L::splat(kNaN<typename L::Element>);
  const std::size_t s = range.s, e = std::max(range.s, range.e);
  for (std::size_t k = 0; k < s; ++k) r.store(k, nan);
  Value total = L::splat(0);
  Mask seen{};
  for (std::size_t i = s; i < e; ++i) {
    const Value v = x.load(i);
    const Mask take = L::both(L::valid(v), condition.load(i));
    total = total + L::select(take, v, L::splat(0));
    seen = L::invert(L::both(L::invert(seen), L::invert(take)));
    r.store(i, L::select(seen, total, nan));
  }
  for (std::size_t k = e; k < len; ++k) r.store(k, nan);
  r.finish();
}

template <class L, class T, class... C>
[[gnu::flatten]] void running_total_side_by_side(T* const* r, const T* const* x, std::size_t len,
                                                            Range range, const C* const*... condition) noexcept {
  if constexpr (sizeof...(C) == 0) {
    running_total<L>(TiledWriter<L, T>{r, len}, TiledReader<L, const T>{x, len}, Always<L>{}, len, range);
  } else {
    running_total<L>(TiledWriter<L, T>{r, len}, TiledReader<L, const T>{x, len}, ConditionRows<L>{condition...},
                     len, range);
  }
}

// Running totals of every block, blocks side by side where they can be.
template <class T, class... C>
void run_running_total(const Context& ctx, std::span<T> r, std::span<const T> x,
                       std::span<const C>... condition) noexcept {
  using One = Lanes<T, 1>;
  using Side = Lanes<T, kLaneCount<T>>;
  auto one_by_one = [&](std::size_t lanes, std::size_t len, T* const* rb, const T* const* xb, const C* const*... cb) {
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      if constexpr (sizeof...(C) == 0) {
        running_total<One>(Rows<One, T>{rb + lane}, Rows<One, const T>{xb + lane}, Always<One>{}, len,
                           Range(ctx, len));
      } else {
        running_total<One>(Rows<One, T>{rb + lane}, Rows<One, const T>{xb + lane}, ConditionRows<One>{(cb + lane)...},
                           len, Range(ctx, len));
      }
    }
  };
  run_block_lanes<Side::width>(ctx, [&](std::size_t lanes, std::size_t len, T* const* rb, const T* const* xb,
                                        const C* const*... cb) {
    if (lanes == 1) return one_by_one(lanes, len, rb, xb, cb...);
    running_total_side_by_side<Side>(rb, xb, len, Range(ctx, len), cb...);
  }, r, x, condition...);
}

// For every position, the number of values summed backwards from it (down to the block start)
// until the sum reaches `amount`. A NaN sum never reaches it, so the walk stops there.
template <class T>
void bars_to_amount(const Context& ctx, std::span<T> r, std::span<const T> x, T amount) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  const bool skip_nan = ctx.skip_nan();
  if (!is_valid(amount)) {  // no sum reaches NaN: no walk needs to be taken
    fill(r, range.s, std::max(range.s, range.e), kNaN<T>);
    return;
  }
  for (std::size_t i = range.s; i < range.e; ++i) {
    T sum = T(0);
    std::uint64_t count = 0;
    T bars = kNaN<T>;
    for (std::size_t k = i + 1; k-- > 0;) {
      if (skip_nan) {
        if (is_valid(x[k])) {
          sum += x[k];
          ++count;
        }
      } else {
        sum += x[k];
        count = i - k + 1;
      }
      if (!is_valid(sum)) break;
      if (sum >= amount) {
        bars = static_cast<T>(count);
        break;
      }
    }
    r[i] = bars;
  }
}

}  // namespace

template <class T>
Status ta_sum(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  if (periods == 0) {
    run_running_total(ctx, r, input);
  } else {
    run_window_kernel<SumRule>(ctx, r, input, periods);
  }
  return kOk;
}

template <class T>
Status ta_sumif(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const std::uint8_t> condition,
                std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size(), condition.size()); !status) return status;
  if (periods == 0) {
    run_running_total(ctx, r, input, condition);
  } else if (ctx.skip_nan() || ctx.positions()) {
    run_window_kernel<SumIfRule>(ctx, r, inputs(input, condition), periods);
  } else {
    run_window_kernel<FixedSumIfRule>(ctx, r, inputs(input, condition), periods);
  }
  return kOk;
}

template <class T>
Status ta_sumbars(const Context& ctx, std::span<T> r, std::span<const T> input, double amount) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  const T target = static_cast<T>(amount);
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) { bars_to_amount(ctx, rb, xb, target); }, r, input);
  return kOk;
}

#define MORVANE_INSTANTIATE(T)                                                                     \
  template Status ta_sum<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);     \
  template Status ta_sumif<T>(const Context&, std::span<T>, std::span<const T>, std::span<const std::uint8_t>, \
                              std::uint64_t);                                                     \
  template Status ta_sumbars<T>(const Context&, std::span<T>, std::span<const T>, double);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
