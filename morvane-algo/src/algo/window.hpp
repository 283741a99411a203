#pragma once
// The two window disciplines of the rolling kernels, written once. A kernel supplies a rule,
// a class template over Lanes<T, K> (one block, or K blocks side by side):
//
//   void enter(Value x, Mask take)   x enters the running state where `take` is set
//   void leave(Value x, Mask take)   x leaves it where `take` is set
//   Value value(Value count) const   the result over a window of `count` values
//
// A rule that needs parameters of the call (a window length, constants) takes them in its
// constructor; run_window_kernel hands its trailing arguments to every rule it builds.
//
// The driver owns the position range, the preload, the missing count or the valid count and
// window start, and the strict test; the rule owns the arithmetic. Every position of a block
// is written exactly once: the rule's value, or NaN.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

#include "frame.hpp"
#include "lanes.hpp"

namespace morvane::algo {

// Fixed window over K blocks of `len` elements side by side (the same range in each): the n
// positions i − n + 1 … i, cut at the block start. Up to n positions before the range enter
// first as history. A result needs a valid current value, no NaN in the window and, under the
// strict flag, a window that is full counted from the block start. `r` and `x` give position k
// of every lane (Rows, or the tiled reader and writer).
template <class L, class Out, class In, class Rule>
void fixed_window(Out&& r, In&& x, std::size_t len, Rule& rule, Range range, std::uint64_t n, bool strict) noexcept {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  using T = typename L::Element;
  const Value nan = L::splat(std::numeric_limits<T>::quiet_NaN());
  // Positions are written in order, so that a tiled writer sees each tile whole.
  const std::size_t s = range.s, e = std::max(range.s, range.e);
  for (std::size_t k = 0; k < s; ++k) r.store(k, nan);
  typename L::Count missing{};
  auto add = [&](std::size_t k) {
    const Value v = x.load(k);
    const Mask valid = L::valid(v);
    missing += L::ones(L::invert(valid));
    rule.enter(v, valid);
    return valid;
  };
  if (s < e) {
    for (std::size_t k = s > n ? s - n : 0; k < s; ++k) add(k);
  }
  std::remove_cvref_t<In> leaving_x = x;  // the positions leaving the window: a stream of their own
  const Value full_count = L::splat(static_cast<T>(n));
  for (std::size_t i = s; i < e; ++i) {
    const Mask current = add(i);
    if (i >= n) {
      const Value v = leaving_x.load(i - n);
      const Mask leaving = L::valid(v);
      missing -= L::ones(L::invert(leaving));
      rule.leave(v, leaving);
    }
    const bool full = i + 1 >= n;
    const Mask emit = L::both(L::none(missing), current);
    // One block skips the division where it writes NaN anyway; blocks side by side always
    // divide, since finding out whether any lane writes costs more than the division.
    bool compute = full || !strict;
    if constexpr (L::width == 1) compute = compute && emit;
    Value out = nan;
    if (compute) {
      out = L::select(emit, rule.value(full ? full_count : L::splat(static_cast<T>(i + 1))), nan);
    }
    r.store(i, out);
  }
  for (std::size_t k = e; k < len; ++k) r.store(k, nan);
  r.finish();
}

// NaN-skipping window over one block: the at most n most recent valid values between the range
// start and i. It starts empty at the range start (no history before it) and always begins at
// a valid position. A result needs a valid current value and, under the strict flag, n valid
// values in the last n positions.
template <class T, class Rule>
void skip_nan_window(std::span<T> r, std::span<const T> x, Rule& rule, Range range, std::uint64_t n,
                     bool strict) noexcept {
  fill_outside(r, range);
  if (range.empty()) return;
  std::size_t window_start = range.s;
  std::uint64_t count = 0;
  for (std::size_t i = range.s; i < range.e; ++i) {
    const bool current_valid = is_valid(x[i]);
    // The entering value is added before any leaving value is taken out.
    if (current_valid) {
      ++count;
      rule.enter(x[i], true);
    }
    while (count > n) {
      if (is_valid(x[window_start])) {
        --count;
        rule.leave(x[window_start], true);
      }
      ++window_start;
    }
    while (window_start <= i && !is_valid(x[window_start])) ++window_start;
    const bool emit = current_valid && (!strict || (count == n && i + 1 - window_start == n));
    r[i] = emit ? rule.value(static_cast<T>(count)) : kNaN<T>;
  }
}

// Blocks side by side pay off only with wide vector instructions. On x86-64 they are compiled
// for AVX2 whatever the build's baseline, and taken only where the processor has it.
#if defined(__x86_64__)
#define MORVANE_SIDE_BY_SIDE_TARGET [[gnu::target("avx2"), gnu::flatten]]
inline bool side_by_side_supported() noexcept {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}
#else
#define MORVANE_SIDE_BY_SIDE_TARGET
inline bool side_by_side_supported() noexcept { return true; }
#endif

// K blocks side by side, read and written a tile of K positions at a time.
template <class L, class T, class Rule, class... Args>
MORVANE_SIDE_BY_SIDE_TARGET void fixed_window_side_by_side(T* const* r, const T* const* x, std::size_t len,
                                                           Range range, std::uint64_t n, bool strict,
                                                           const Args&... args) noexcept {
  Rule rule{args...};
  fixed_window<L>(TiledWriter<L, T>{r, len}, TiledReader<L, const T>{x, len}, len, rule, range, n, strict);
}

// The context of a kernel whose fixed window writes only full windows, never the partial ones at
// a block start: the strict test applies there whatever the flag says. The NaN-skipping window
// keeps the context's own flag.
inline Context full_fixed_windows(Context ctx) noexcept {
  if (!ctx.skip_nan()) ctx.flags |= kStrict;
  return ctx;
}

// A rolling kernel over one input under the context's flags: in the fixed window, blocks of the
// same length side by side; in the NaN-skipping window (whose window start is each block's
// own), one block at a time.
template <template <class> class Rule, class T, class... Args>
void run_window_kernel(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n,
                       const Args&... args) noexcept {
  using One = Lanes<T, 1>;
  using Side = Lanes<T, kLaneCount<T>>;
  const bool strict = ctx.strict();
  if (ctx.skip_nan()) {
    run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) {
      Rule<One> rule{args...};
      skip_nan_window(rb, xb, rule, Range(ctx, rb.size()), n, strict);
    }, r, x);
    return;
  }
  auto one_by_one = [&](std::size_t lanes, std::size_t len, T* const* rb, const T* const* xb) {
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      Rule<One> rule{args...};
      fixed_window<One>(Rows<One, T>{rb + lane}, Rows<One, const T>{xb + lane}, len, rule, Range(ctx, len), n,
                        strict);
    }
  };
  if (!side_by_side_supported()) {
    run_block_lanes<1>(ctx, one_by_one, r, x);
    return;
  }
  run_block_lanes<Side::width>(ctx, [&](std::size_t lanes, std::size_t len, T* const* rb, const T* const* xb) {
    if (lanes == 1) return one_by_one(lanes, len, rb, xb);
    fixed_window_side_by_side<Side, T, Rule<Side>>(rb, xb, len, Range(ctx, len), n, strict, args...);
  }, r, x);
}

}  // namespace morvane::algo
