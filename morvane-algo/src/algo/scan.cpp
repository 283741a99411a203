// Running sums and products that take in only the positions whose condition is true.

#include <cstdint>

#include "frame.hpp"
#include "morvane/algo/kernels.hpp"

namespace morvane::algo {
namespace {

// A position that is not taken in adds +0, which leaves the sum as it is: the sum starts at +0
// and, rounding to nearest, never becomes -0.
struct Add {
  template <class T>
  static constexpr T identity = T(0);
  template <class T>
  static T apply(T acc, T x) noexcept { return acc + x; }
};

// A position that is not taken in multiplies by 1, which changes nothing.
struct Multiply {
  template <class T>
  static constexpr T identity = T(1);
  template <class T>
  static T apply(T acc, T x) noexcept { return acc * x; }
};

// From the range start on, the running value over the valid positions whose condition is true.
template <class Op, class T>
void scan_block(std::span<T> r, std::span<const T> x, std::span<const std::uint8_t> cond, Range range) noexcept {
  fill_outside(r, range);
  T acc = Op::template identity<T>;
  for (std::size_t i = range.s; i < range.e; ++i) {
    const T v = x[i];
    const bool take = cond[i] != 0 && is_valid(v);
    acc = Op::apply(acc, take ? v : Op::template identity<T>);
    r[i] = acc;
  }
}

template <class Op, class T>
Status scan_entry(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const std::uint8_t> cond) {
  if (auto status = check_lengths(r.size(), input.size(), cond.size()); !status) return status;
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb, std::span<const std::uint8_t> cb) {
    scan_block<Op>(rb, xb, cb, Range(ctx, rb.size()));
  }, r, input, cond);
  return kOk;
}

}  // namespace

template <class T>
Status ta_scan_add(const Context& ctx, std::span<T> r, std::span<const T> input,
                   std::span<const std::uint8_t> condition) {
  return scan_entry<Add>(ctx, r, input, condition);
}

template <class T>
Status ta_scan_mul(const Context& ctx, std::span<T> r, std::span<const T> input,
                   std::span<const std::uint8_t> condition) {
  return scan_entry<Multiply>(ctx, r, input, condition);
}

#define MORVANE_INSTANTIATE(T)                                                                                   \
  template Status ta_scan_add<T>(const Context&, std::span<T>, std::span<const T>, std::span<const std::uint8_t>); \
  template Status ta_scan_mul<T>(const Context&, std::span<T>, std::span<const T>, std::span<const std::uint8_t>);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo
