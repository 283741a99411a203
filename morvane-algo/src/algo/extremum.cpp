// Highest and lowest values of a trailing window, and the bars since them.

#include <algorithm>

#include "extremum.hpp"
#include "frame.hpp"
#include "morvane/algo/kernels.hpp"
#include "scratch.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

enum class Report { value, bars };

template <Report R, class T>
inline T report(std::span<const T> x, std::size_t i, std::size_t p) noexcept {
  if constexpr (R == Report::value) {
    return x[p];
  } else {
    return static_cast<T>(i - p);
  }
}

// periods 0: the extreme since the range start. Without the skip-NaN flag the first NaN cuts
// the rest of the block off; with it a NaN position reports the extreme so far.
template <class Replaces, Report R, class T>
void running_extreme(std::span<T> r, std::span<const T> x, Range range, bool skip_nan) noexcept {
  bool seen = false, cut = false;
  std::size_t p = 0;
  for (std::size_t i = range.s; i < range.e; ++i) {
    const T v = x[i];
    if (is_valid(v)) {
      if (!seen || Replaces{}(v, x[p])) p = i;
      seen = true;
      r[i] = cut ? kNaN<T> : report<R>(x, i, p);
    } else {
      cut = cut || !skip_nan;
      r[i] = !cut && seen ? report<R>(x, i, p) : kNaN<T>;
    }
  }
}

// Fixed window: positions i - n + 1 … i, cut at the block start, reaching up to n positions
// before the range start; a NaN among them (the latest NaN seen tells) leaves NaN, and the
// result returns as soon as it has left, wherever the range starts.
//
// The positions window (min_count ≥ 1) takes the same runs: a NaN position carries the worst
// value, which never beats a valid one, so the runs give the extreme of the window's valid values,
// written wherever at least min_count of them are there. Only its position can go astray: where
// every valid value of the window is the worst value itself, a later NaN ties with them and wins
// as the later position, and the latest valid position holding the worst value is the answer.
template <class Replaces, Report R, class T>
void fixed_extreme(std::span<T> r, std::span<const T> x, Range range, std::uint64_t n, bool strict,
                   std::uint64_t min_count) noexcept {
  const std::size_t s = range.s, e = range.e;
  const std::size_t origin = s + 1 > n ? s + 1 - n : 0;  // the window of s starts here
  const std::size_t room = RunExtremes<T, Replaces>::room(origin, e, n);
  Scratch<T> tail_value(room);
  Scratch<std::size_t> tail_pos(R == Report::bars ? room : 0);
  if (!tail_value || !tail_pos) {
    fill(r, s, e, kNaN<T>);
    return;
  }
  RunExtremes<T, Replaces> extreme(x.data(), origin, e, n, tail_value.get(),
                                   R == Report::bars ? tail_pos.get() : nullptr);
  if (min_count != 0) {
    std::uint64_t held = 0;    // valid values in the window
    std::size_t worst_at = 0;  // the latest valid position holding the worst value
    for (std::size_t i = origin; i < e; ++i) {
      const bool valid = is_valid(x[i]);
      held += valid ? 1 : 0;
      if (i >= origin + n) held -= is_valid(x[i - n]) ? 1 : 0;
      if (valid && x[i] == Replaces::template worst<T>) worst_at = i;
      std::size_t p;
      const T best = extreme.step(i, n, p);
      if (i < s) continue;
      if (held < min_count) {
        r[i] = kNaN<T>;
      } else if constexpr (R == Report::value) {
        r[i] = best;
      } else {
        r[i] = static_cast<T>(i - (is_valid(x[p]) ? p : worst_at));
      }
    }
    return;
  }
  std::size_t nan_end = 0;  // one past the latest NaN
  for (std::size_t i = origin; i < e; ++i) {
    if (!is_valid(x[i])) nan_end = i + 1;
    std::size_t p;
    const T best = extreme.step(i, n, p);
    if (i < s) continue;
    const std::size_t w = i + 1 > n ? i + 1 - n : 0;
    const bool emit = is_valid(x[i]) && nan_end <= w && !(strict && i + 1 < n);
    if constexpr (R == Report::value) {
      r[i] = emit ? best : kNaN<T>;
    } else {
      r[i] = emit ? static_cast<T>(i - p) : kNaN<T>;
    }
  }
}

// NaN-skipping window: the at most n latest valid values since the range start.
template <class Replaces, Report R, class T>
void skipping_extreme(std::span<T> r, std::span<const T> x, Range range, std::uint64_t n, bool strict,
                      std::size_t* slots) noexcept {
  MonotonicQueue<T, Replaces> queue(slots, x.data());
  std::size_t w = range.s;
  std::uint64_t c = 0;
  for (std::size_t j = range.s; j < range.e; ++j) {
    const T v = x[j];
    if (is_valid(v)) ++c;
    while (c > n) {
      if (is_valid(x[w])) --c;
      ++w;
    }
    while (w <= j && !is_valid(x[w])) ++w;
    if (is_valid(v)) queue.push(j);
    queue.drop_front_before(w);
    const bool emit = is_valid(v) && !queue.empty() && !(strict && (c != n || j + 1 - w != n));
    r[j] = emit ? report<R>(x, j, queue.front()) : kNaN<T>;
  }
}

template <class Replaces, Report R, class T>
void extremum_block(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  if (range.empty()) return;
  if (n == 0) {
    running_extreme<Replaces, R>(r, x, range, ctx.skip_nan());
    return;
  }
  if (!ctx.skip_nan()) {
    fixed_extreme<Replaces, R>(r, x, range, n, ctx.strict(), positions_min_count(ctx, n));
    return;
  }
  Scratch<std::size_t> slots(range.e - range.s);
  if (!slots) {
    fill(r, range.s, range.e, kNaN<T>);
    return;
  }
  skipping_extreme<Replaces, R>(r, x, range, n, ctx.strict(), slots.get());
}

// The one kernel behind hhv, llv, hhvbars and llvbars.
template <class Replaces, Report R, class T>
Status run_extremum(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) { extremum_block<Replaces, R>(ctx, rb, xb, periods); },
             r, input);
  return kOk;
}

}  // namespace

template <class T>
Status ta_hhv(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  return run_extremum<NotBelow, Report::value>(ctx, r, input, periods);
}
template <class T>
Status ta_llv(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  return run_extremum<NotAbove, Report::value>(ctx, r, input, periods);
}
template <class T>
Status ta_hhvbars(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  return run_extremum<NotBelow, Report::bars>(ctx, r, input, periods);
}
template <class T>
Status ta_llvbars(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  return run_extremum<NotAbove, Report::bars>(ctx, r, input, periods);
}

#define MORVANE_INSTANTIATE(T)                                                                       \
  template Status ta_hhv<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);      \
  template Status ta_llv<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);      \
  template Status ta_hhvbars<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);  \
  template Status ta_llvbars<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
