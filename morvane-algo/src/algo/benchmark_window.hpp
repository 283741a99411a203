#pragma once
// The block procedure of the benchmark-relative metrics (beta, alpha, sharpe): window sums of
// returns over a fixed window kept up to date, or, with the skip-NaN flag, summed afresh at
// every position walking back over the n most recent valid observations. The order of the
// walk's additions (newest first) is part of the result, so no running sums are kept there.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "frame.hpp"

namespace morvane::algo::MORVANE_ISA {

// Sums of (x, y) pairs: benchmark x, asset y.
template <class T>
struct PairSums {
  T x = T(0), y = T(0), xy = T(0), xx = T(0);
  void enter(T bx, T ay) noexcept {
    x += bx;
    y += ay;
    xy += bx * ay;
    xx += bx * bx;
  }
  void leave(T bx, T ay) noexcept {
    x -= bx;
    y -= ay;
    xy -= bx * ay;
    xx -= bx * bx;
  }
};

// The slope of y on x over m pairs, or NaN where its denominator is 0 (a NaN denominator is
// not 0 and gives NaN through the division).
template <class T>
inline T slope_of(const PairSums<T>& s, T m) noexcept {
  const T den = s.xx * m - s.x * s.x;
  if (den == T(0)) return kNaN<T>;
  return (s.xy * m - s.x * s.y) / den;
}

// Observations walked back from position i: the n most recent valid positions at or before i
// within the block (positions before the range start included), summed newest first. A result
// needs position i valid and at least two observations; under the strict flag, n observations
// with no invalid position among them.
template <class T, class Sums, class Valid, class Add, class Value>
void walk_back_block(std::span<T> r, Range range, std::uint64_t n, bool strict, Valid&& valid, Add&& add,
                     Value&& value) noexcept {
  for (std::size_t i = range.s; i < range.e; ++i) {
    if (!valid(i)) continue;
    Sums sums{};
    std::uint64_t m = 0;
    bool passed_invalid = false;
    for (std::size_t k = i + 1; k-- > 0;) {
      if (valid(k)) {
        add(sums, k);
        if (++m == n) break;
      } else {
        if (strict) break;  // the result is lost already
        passed_invalid = true;
      }
    }
    const bool ok = strict ? m == n && !passed_invalid : m >= 2;
    if (ok) r[i] = value(sums, static_cast<T>(m));
  }
}

// beta and alpha over one block: `value(sums, m)` gives the result over m pairs.
template <class T, class Value>
void pair_block(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x, std::uint64_t n,
                Value&& value) noexcept {
  const Range range(ctx, r.size());
  fill(r, 0, r.size(), kNaN<T>);
  if (range.empty()) return;
  auto valid = [&](std::size_t k) { return is_valid(y[k]) && is_valid(x[k]); };
  const bool strict = ctx.strict();
  if (ctx.skip_nan()) {
    walk_back_block<T, PairSums<T>>(r, range, n, strict, valid,
                                    [&](PairSums<T>& s, std::size_t k) { s.enter(x[k], y[k]); }, value);
    return;
  }
  // The positions window keeps the fixed window's sums, which hold the window's valid pairs, and
  // writes wherever there are min_count of them, and two at least for a regression.
  const std::uint64_t min_count = positions_min_count(ctx, n);
  const std::uint64_t least = std::max<std::uint64_t>(min_count, 2);
  PairSums<T> sums;
  std::uint64_t invalid = 0;
  auto enter = [&](std::size_t k) {
    if (valid(k)) {
      sums.enter(x[k], y[k]);
    } else {
      ++invalid;
    }
  };
  for (std::size_t k = range.s > n ? range.s - n : 0; k < range.s; ++k) enter(k);
  for (std::size_t i = range.s; i < range.e; ++i) {
    enter(i);
    if (i >= n) {
      const std::size_t k = i - n;
      if (valid(k)) {
        sums.leave(x[k], y[k]);
        // An infinity taken out of the sums leaves NaN in them: they are summed anew from the
        // pairs the window still holds, oldest first.
        if (!std::isfinite(x[k]) || !std::isfinite(y[k])) {
          sums = PairSums<T>{};
          for (std::size_t j = k + 1; j <= i; ++j) {
            if (valid(j)) sums.enter(x[j], y[j]);
          }
        }
      } else {
        --invalid;
      }
    }
    if (min_count != 0) {
      const std::uint64_t held = std::min<std::uint64_t>(i + 1, n) - invalid;
      if (held >= least) r[i] = value(sums, static_cast<T>(held));
      continue;
    }
    if (!valid(i) || invalid != 0 || (strict && i + 1 < n)) continue;
    const std::uint64_t m = std::min<std::uint64_t>(i + 1, n);
    if (m >= 2) r[i] = value(sums, static_cast<T>(m));
  }
}

}  // namespace morvane::algo::MORVANE_ISA
