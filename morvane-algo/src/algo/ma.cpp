// Moving average and moving product.

#include <algorithm>

#include "morvane/algo/kernels.hpp"
#include "window.hpp"

namespace morvane::algo {
namespace {

template <class T>
struct MeanRule {
  const T* x;
  T sum{};

  bool valid(std::size_t k) const noexcept { return is_valid(x[k]); }
  void enter(std::size_t k) noexcept { sum += x[k]; }
  void leave(std::size_t k) noexcept { sum -= x[k]; }
  T value(std::size_t, std::uint64_t count) const noexcept { return sum / static_cast<T>(count); }
};

// Zeros are counted rather than multiplied in, so a window regains its product when its zeros
// leave; the other values enter by multiplication and leave by division.
template <class T>
struct ProductRule {
  const T* x;
  T product = T(1);
  std::uint64_t zeros = 0;

  bool valid(std::size_t k) const noexcept { return is_valid(x[k]); }
  void enter(std::size_t k) noexcept {
    if (x[k] == T(0)) ++zeros; else product *= x[k];
  }
  void leave(std::size_t k) noexcept {
    if (x[k] == T(0)) --zeros; else product /= x[k];
  }
  T value(std::size_t, std::uint64_t) const noexcept { return zeros > 0 ? T(0) : product; }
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
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) {
    MeanRule<T> rule{xb.data()};
    run_window(ctx, rb, rule, periods);
  }, r, input);
  return kOk;
}

template <class T>
Status ta_product(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) {
    if (periods == 0) {
      cumulative_product(ctx, rb, xb);
      return;
    }
    ProductRule<T> rule{xb.data()};
    run_window(ctx, rb, rule, periods);
  }, r, input);
  return kOk;
}

#define MORVANE_INSTANTIATE(T)                                                                     \
  template Status ta_ma<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);      \
  template Status ta_product<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo
