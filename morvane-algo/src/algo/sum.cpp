// Moving sums: over a window, running totals, and the bars back to an amount.

#include <cstdint>
#include <tuple>

#include "morvane/algo/kernels.hpp"
#include "window.hpp"

namespace morvane::algo {
namespace {

// A lane that does not take its value adds +0 instead, which leaves the sum as it is (the sum
// starts at +0 and, rounding to nearest, never becomes -0).
template <class L>
struct SumRule {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  Value sum = L::splat(0);

  void enter(Value x, Mask take) noexcept { sum = sum + L::select(take, x, L::splat(0)); }
  void leave(Value x, Mask take) noexcept { sum = sum - L::select(take, x, L::splat(0)); }
  Value value(Value) const noexcept { return sum; }
};

// A sum of the values whose condition is true. In the NaN-skipping window the window is made of
// the valid values whatever their condition, and only those under a true condition count.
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

// periods 0: the total of every valid value since the range start, carried over NaN gaps; NaN
// until the first valid value.
template <class T>
void running_total(const Context& ctx, std::span<T> r, std::span<const T> x) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  T total = T(0);
  bool started = false;
  for (std::size_t i = range.s; i < range.e; ++i) {
    if (is_valid(x[i])) {
      total += x[i];
      started = true;
    }
    r[i] = started ? total : kNaN<T>;
  }
}

// periods 0 with a condition: the total of the valid values under a true condition since the
// range start; NaN until the first of them.
template <class T>
void running_total_if(const Context& ctx, std::span<T> r, std::span<const T> x,
                      std::span<const std::uint8_t> condition) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  T total = T(0);
  bool started = false;
  for (std::size_t i = range.s; i < range.e; ++i) {
    if (condition[i] != 0 && is_valid(x[i])) {
      total += x[i];
      started = true;
    }
    r[i] = started ? total : kNaN<T>;
  }
}

// For every position, the number of values summed backwards from it (down to the block start)
// until the sum reaches `amount`. A NaN sum never reaches it, so the walk stops there.
template <class T>
void bars_to_amount(const Context& ctx, std::span<T> r, std::span<const T> x, T amount) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  const bool skip_nan = ctx.skip_nan();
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
    run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) { running_total(ctx, rb, xb); }, r, input);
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
    run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb, std::span<const std::uint8_t> cb) {
      running_total_if(ctx, rb, xb, cb);
    }, r, input, condition);
  } else if (ctx.skip_nan()) {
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

}  // namespace morvane::algo
