// Running sums and products that take in only the positions whose condition is true.

#include <bit>
#include <cstdint>
#include <type_traits>

#include "frame.hpp"
#include "morvane/algo/kernels.hpp"

namespace morvane::algo::MORVANE_ISA {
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

// `yes` where `take`, else `no`, by masking bits: conditions that change at random must not
// become branches.
template <class T>
T choose(bool take, T yes, T no) noexcept {
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  const Bits mask = Bits{0} - static_cast<Bits>(take);
  return std::bit_cast<T>((std::bit_cast<Bits>(yes) & mask) | (std::bit_cast<Bits>(no) & ~mask));
}

// From the range start on, the running value over the valid positions whose condition is true.
// K blocks of one length go side by side, one running value each: the chains are independent,
// so the processor overlaps them, and each keeps its own order of operations.
template <class Op, std::size_t K, class T>
void scan_blocks(T* const* r, const T* const* x, const std::uint8_t* const* cond, std::size_t len,
                 Range range) noexcept {
  T acc[K];
  for (std::size_t lane = 0; lane < K; ++lane) {
    fill_outside(std::span<T>(r[lane], len), range);
    acc[lane] = Op::template identity<T>;
  }
  for (std::size_t i = range.s; i < range.e; ++i) {
    for (std::size_t lane = 0; lane < K; ++lane) {
      const T v = x[lane][i];
      const bool take = (cond[lane][i] != 0) & is_valid(v);
      acc[lane] = Op::apply(acc[lane], choose(take, v, Op::template identity<T>));
      r[lane][i] = acc[lane];
    }
  }
}

inline constexpr std::size_t kSideBySide = 4;

template <class Op, class T>
Status scan_entry(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const std::uint8_t> cond) {
  if (auto status = check_lengths(r.size(), input.size(), cond.size()); !status) return status;
  run_block_lanes<kSideBySide>(ctx, [&](std::size_t lanes, std::size_t len, T* const* rb, const T* const* xb,
                                        const std::uint8_t* const* cb) {
    const Range range(ctx, len);
    if (lanes == kSideBySide) return scan_blocks<Op, kSideBySide>(rb, xb, cb, len, range);
    for (std::size_t lane = 0; lane < lanes; ++lane) scan_blocks<Op, 1>(rb + lane, xb + lane, cb + lane, len, range);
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

}  // namespace morvane::algo::MORVANE_ISA
