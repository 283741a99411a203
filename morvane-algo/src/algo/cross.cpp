// Crossing signals of two series: A crossing B upwards (cross, longcross) or downwards (rcross,
// rlongcross), the long forms only after a run of at least n positions on the other side.

#include <algorithm>
#include <cstdint>

#include "frame.hpp"
#include "morvane/algo/kernels.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// The side A starts from, and the side it crosses to. Comparisons with NaN are false on both.
struct Upward {
  template <class T>
  static bool before(T a, T b) noexcept { return a < b; }
  template <class T>
  static bool after(T a, T b) noexcept { return a >= b; }
};
struct Downward {
  template <class T>
  static bool before(T a, T b) noexcept { return a > b; }
  template <class T>
  static bool after(T a, T b) noexcept { return a <= b; }
};

template <class T>
bool valid_pair(T a, T b) noexcept {
  return is_valid(a) && is_valid(b);
}

inline void fill_false(std::span<std::uint8_t> r, std::size_t from, std::size_t to) noexcept {
  std::fill(r.begin() + from, r.begin() + to, std::uint8_t{0});
}

// True where A is on the far side at i and was on the near side at i − 1 (read before the range
// start all the same); position 0 of a block never.
template <class Dir, class T>
void cross_block(std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b, Range range) noexcept {
  fill_false(r, 0, r.size());
  if (range.empty()) return;
  for (std::size_t i = std::max<std::size_t>(range.s, 1); i < range.e; ++i) {
    // both tests always taken: no branch on the data
    r[i] = static_cast<std::uint8_t>(Dir::after(a[i], b[i])) & static_cast<std::uint8_t>(Dir::before(a[i - 1], b[i - 1]));
  }
}

// As cross_block, the previous relation being that of the last valid pair since the range start
// ("none" at first, which is not the near side). No branch depends on the data: the relation
// flips at random in real series.
template <class Dir, class T>
void cross_skip_nan_block(std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b,
                          Range range) noexcept {
  fill_false(r, 0, r.size());
  bool was_before = false;
  for (std::size_t i = range.s; i < range.e; ++i) {
    const bool valid = valid_pair(a[i], b[i]);
    const bool before = Dir::before(a[i], b[i]), after = Dir::after(a[i], b[i]);  // both false if invalid
    r[i] = was_before & after;
    was_before = before | (was_before & !valid);
  }
}

// True where a valid pair on the far side ends a run of at least n valid pairs on the near
// side. Without the skip-NaN flag an invalid pair ends the run, and the n positions before the
// range start count towards it; with it, invalid pairs are passed over and the run starts at
// the range start. For a valid pair exactly one of `before` and `after` holds; for an invalid
// one neither.
template <class Dir, class T>
void long_cross_block(std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b, Range range,
                      std::uint64_t n, bool skip_nan) noexcept {
  fill_false(r, 0, r.size());
  if (range.empty()) return;
  if (n == 0) {
    for (std::size_t i = range.s; i < range.e; ++i) r[i] = Dir::after(a[i], b[i]);
    return;
  }
  std::uint64_t run = 0;
  // The run grows on the near side and starts again from 0 on a reset, with no branch.
  auto advance = [&](bool before, bool reset) {
    run = (run + before) & (std::uint64_t{0} - !reset);
  };
  if (!skip_nan) {
    for (std::size_t k = range.s > n ? range.s - n : 0; k < range.s; ++k) {
      const bool before = Dir::before(a[k], b[k]);
      advance(before, !before);
    }
  }
  for (std::size_t i = range.s; i < range.e; ++i) {
    const bool before = Dir::before(a[i], b[i]), after = Dir::after(a[i], b[i]);
    r[i] = after & (run >= n);
    advance(before, skip_nan ? after : !before);
  }
}

template <class Dir, class T>
Status cross_entry(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b) {
  if (auto status = check_lengths(r.size(), a.size(), b.size()); !status) return status;
  if (ctx.skip_nan()) {
    run_blocks(ctx, [&](std::span<std::uint8_t> rb, std::span<const T> ab, std::span<const T> bb) {
      cross_skip_nan_block<Dir>(rb, ab, bb, Range(ctx, rb.size()));
    }, r, a, b);
  } else {
    run_blocks(ctx, [&](std::span<std::uint8_t> rb, std::span<const T> ab, std::span<const T> bb) {
      cross_block<Dir>(rb, ab, bb, Range(ctx, rb.size()));
    }, r, a, b);
  }
  return kOk;
}

template <class Dir, class T>
Status long_cross_entry(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b,
                        std::uint64_t n) {
  if (auto status = check_lengths(r.size(), a.size(), b.size()); !status) return status;
  const bool skip_nan = ctx.skip_nan();
  run_blocks(ctx, [&](std::span<std::uint8_t> rb, std::span<const T> ab, std::span<const T> bb) {
    long_cross_block<Dir>(rb, ab, bb, Range(ctx, rb.size()), n, skip_nan);
  }, r, a, b);
  return kOk;
}

}  // namespace

template <class T>
Status ta_cross(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b) {
  return cross_entry<Upward>(ctx, r, a, b);
}

template <class T>
Status ta_rcross(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b) {
  return cross_entry<Downward>(ctx, r, a, b);
}

template <class T>
Status ta_longcross(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b,
                    std::uint64_t n) {
  return long_cross_entry<Upward>(ctx, r, a, b, n);
}

template <class T>
Status ta_rlongcross(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b,
                     std::uint64_t n) {
  return long_cross_entry<Downward>(ctx, r, a, b, n);
}

// The crossing signals take 64-bit floats only.
template Status ta_cross<double>(const Context&, std::span<std::uint8_t>, std::span<const double>,
                                 std::span<const double>);
template Status ta_rcross<double>(const Context&, std::span<std::uint8_t>, std::span<const double>,
                                  std::span<const double>);
template Status ta_longcross<double>(const Context&, std::span<std::uint8_t>, std::span<const double>,
                                     std::span<const double>, std::uint64_t);
template Status ta_rlongcross<double>(const Context&, std::span<std::uint8_t>, std::span<const double>,
                                      std::span<const double>, std::uint64_t);

}  // namespace morvane::algo::MORVANE_ISA
