#pragma once
// The two window disciplines of the rolling kernels, written once. A kernel supplies a rule:
//
//   bool valid(k)            position k holds a value (NaN-skipping window: counts toward the
//                            window and is a result position)
//   bool gap(k)              optional, fixed window only: position k counts as missing and
//                            spoils every window holding it; defaults to !valid(k)
//   void enter(k), leave(k)  position k enters or leaves the running state (never a gap)
//   T value(i, count)        the result at i over a window of `count` values
//
// The driver owns the position range, the preload, the missing count or the valid count and
// window start, and the strict test; the rule owns the arithmetic. Every position of the block
// is written exactly once: the rule's value, or NaN.

#include <cstdint>
#include <span>

#include "frame.hpp"

namespace morvane::algo {

template <class Rule>
inline bool is_gap(const Rule& rule, std::size_t k) noexcept {
  if constexpr (requires { rule.gap(k); }) {
    return rule.gap(k);
  } else {
    return !rule.valid(k);
  }
}

// Fixed window: the n positions i − n + 1 … i, cut at the block start. Up to n positions before
// the range enter first as history. A result needs no gap in the window and, under the strict
// flag, a window that is full counted from the block start.
template <class T, class Rule>
void fixed_window(std::span<T> r, Rule& rule, Range range, std::uint64_t n, bool strict) noexcept {
  fill_outside(r, range);
  if (range.empty()) return;
  std::size_t gaps = 0;
  for (std::size_t k = range.s > n ? range.s - n : 0; k < range.s; ++k) {
    if (is_gap(rule, k)) ++gaps; else rule.enter(k);
  }
  for (std::size_t i = range.s; i < range.e; ++i) {
    const bool current_gap = is_gap(rule, i);
    if (current_gap) ++gaps; else rule.enter(i);
    if (i >= n) {
      const std::size_t k = i - n;
      if (is_gap(rule, k)) --gaps; else rule.leave(k);
    }
    const bool full = i + 1 >= n;
    const bool emit = gaps == 0 && !current_gap && (full || !strict);
    r[i] = emit ? rule.value(i, full ? n : i + 1) : kNaN<T>;
  }
}

// NaN-skipping window: the at most n most recent valid values between the range start and i.
// It starts empty at the range start (no history before it) and always begins at a valid
// position. A result needs a valid current value and, under the strict flag, n valid values in
// the last n positions.
template <class T, class Rule>
void skip_nan_window(std::span<T> r, Rule& rule, Range range, std::uint64_t n, bool strict) noexcept {
  fill_outside(r, range);
  if (range.empty()) return;
  std::size_t window_start = range.s;
  std::uint64_t count = 0;
  for (std::size_t i = range.s; i < range.e; ++i) {
    const bool current_valid = rule.valid(i);
    // The entering value is added before any leaving value is taken out.
    if (current_valid) {
      ++count;
      rule.enter(i);
    }
    while (count > n) {
      if (rule.valid(window_start)) {
        --count;
        rule.leave(window_start);
      }
      ++window_start;
    }
    while (window_start <= i && !rule.valid(window_start)) ++window_start;
    const bool emit = current_valid && (!strict || (count == n && i + 1 - window_start == n));
    r[i] = emit ? rule.value(i, count) : kNaN<T>;
  }
}

// The window a kernel with both disciplines runs under the context's flags.
template <class T, class Rule>
void run_window(const Context& ctx, std::span<T> r, Rule& rule, std::uint64_t n) noexcept {
  const Range range(ctx, r.size());
  if (ctx.skip_nan()) {
    skip_nan_window(r, rule, range, n, ctx.strict());
  } else {
    fixed_window(r, rule, range, n, ctx.strict());
  }
}

}  // namespace morvane::algo
