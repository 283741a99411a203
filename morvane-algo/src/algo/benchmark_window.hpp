#pragma once
// The block procedure of the benchmark-relative metrics (beta, alpha, sharpe): window sums of
// returns over a fixed window kept up to date, or, with the skip-NaN flag, summed afresh at
// every position walking back over the n most recent valid observations. The order of the
// walk's additions (newest first) is part of the result, so no running sums are kept there.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <tuple>

#include "frame.hpp"
#include "scratch.hpp"
#include "tiles.hpp"

namespace morvane::algo::MORVANE_ISA {

// Sums of (x, y) pairs: benchmark x, asset y.
template <class T>
struct PairSums {
  T x{}, y{}, xy{}, xx{};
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
// not 0 and gives NaN through the division); in every lane of L at once.
template <class L, class V>
inline V slope_of(const PairSums<V>& s, V m) noexcept {
  const V den = s.xx * m - s.x * s.x;
  return L::select(L::equal(den, L::splat(0)), L::splat(kNaN<typename L::Element>), (s.xy * m - s.x * s.y) / den);
}

// Observations walked back from position i: the n most recent valid positions at or before i
// within the block (positions before the range start included), summed newest first. A result
// needs position i valid and at least two observations; under the strict flag, n observations
// with no invalid position among them. An observation is a position's values, one of each series,
// valid where all of them are; Sums<T> takes them in with enter(values...), and
// value(L{}, sums, m) gives the result over m observations, in every lane of L at once.
template <class T, template <class> class Sums, std::size_t S, class Value>
void walk_back_one_by_one(std::span<T> r, Range range, std::uint64_t n, bool strict,
                          const std::array<const T*, S>& series, Value&& value) noexcept {
  auto valid = [&](std::size_t k) { return std::apply([k](auto... x) { return (is_valid(x[k]) && ...); }, series); };
  for (std::size_t i = range.s; i < range.e; ++i) {
    if (!valid(i)) continue;
    Sums<T> sums{};
    std::uint64_t m = 0;
    bool passed_invalid = false;
    for (std::size_t k = i + 1; k-- > 0;) {
      if (valid(k)) {
        std::apply([&](auto... x) { sums.enter(x[k]...); }, series);
        if (++m == n) break;
      } else {
        if (strict) break;  // the result is lost already
        passed_invalid = true;
      }
    }
    const bool ok = strict ? m == n && !passed_invalid : m >= 2;
    if (ok) r[i] = value(Lanes<T, 1>{}, sums, static_cast<T>(m));
  }
}

// The same walks, lanes over positions: the block's observations are gathered in order behind
// W − 1 zeros, and lane t of a group of W takes the walk of observation j = j0 + t, over
// observations j, j − 1, …, j − n + 1 newest first. The lanes of a group go together over
// min(n, j0 + W) observations; a lane with fewer than that before it takes zeros for the rest,
// and +0 added to a sum begun at +0 (never −0) leaves it as it was. Falls back to the walks one
// by one where memory runs out.
template <class T, template <class> class Sums, std::size_t S, class Value>
void walk_back_block(std::span<T> r, Range range, std::uint64_t n, bool strict, const std::array<const T*, S>& series,
                     Value&& value) noexcept {
  using L = Lanes<T, kLaneCount<T>>;
  // Four vectors of walks: a walk waits for its previous addition at every observation.
  constexpr std::size_t V = L::width, U = 4, W = U * V;
  const std::size_t e = range.e;
  if (range.empty()) return;
  auto valid = [&](std::size_t k) { return std::apply([k](auto... x) { return (is_valid(x[k]) && ...); }, series); };
  std::size_t count = 0, first = 0;  // observations in 0 … e − 1, and before the range start
  for (std::size_t k = 0; k < e; ++k) {
    if (!valid(k)) continue;
    ++count;
    if (k < range.s) ++first;
  }
  constexpr std::size_t pad = W - 1;
  Scratch<T> gathered(S * (pad + count + W));
  Scratch<std::size_t> at(count);
  if (!gathered || !at) return walk_back_one_by_one<T, Sums>(r, range, n, strict, series, value);
  std::array<T*, S> values;
  for (std::size_t m = 0; m < S; ++m) {
    values[m] = gathered.get() + m * (pad + count + W) + pad;
    std::fill(values[m] - pad, values[m], T(0));
    std::fill(values[m] + count, values[m] + count + W, T(0));
  }
  for (std::size_t k = 0, j = 0; k < e; ++k) {
    if (!valid(k)) continue;
    for (std::size_t m = 0; m < S; ++m) values[m][j] = series[m][k];
    at.get()[j++] = k;
  }
  for (std::size_t j0 = first; j0 < count; j0 += W) {
    Sums<typename L::Value> sums[U] = {};
    const std::uint64_t reach = std::min<std::uint64_t>(n, j0 + W);
    for (std::uint64_t i = 0; i < reach; ++i) {
      for (std::size_t u = 0; u < U; ++u) {
        // As far back as W − 1 before the first observation: into the zeros.
        const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(j0 + u * V) - static_cast<std::ptrdiff_t>(i);
        std::apply([&](auto*... x) { sums[u].enter(L::load(x + from)...); }, values);
      }
    }
    for (std::size_t u = 0; u < U && j0 + u * V < count; ++u) {
      T walked[V], results[V];
      for (std::size_t t = 0; t < V; ++t) walked[t] = static_cast<T>(std::min<std::uint64_t>(j0 + u * V + t + 1, n));
      L::store(results, value(L{}, sums[u], L::load(walked)));
      for (std::size_t t = 0; t < V && j0 + u * V + t < count; ++t) {
        const std::size_t j = j0 + u * V + t;
        const std::uint64_t m = std::min<std::uint64_t>(j + 1, n);
        // Under the strict flag the n observations up to j lie on n positions in a row.
        const bool ok = strict ? m == n && at.get()[j] - at.get()[j + 1 - n] == n - 1 : m >= 2;
        if (ok) r[at.get()[j]] = results[t];
      }
    }
  }
}

// beta and alpha over one block: `value(L{}, sums, m)` gives the result over m pairs.
template <class T, class Value>
void pair_block(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x, std::uint64_t n,
                Value&& value) noexcept {
  const Range range(ctx, r.size());
  fill(r, 0, r.size(), kNaN<T>);
  if (range.empty()) return;
  auto valid = [&](std::size_t k) { return is_valid(y[k]) && is_valid(x[k]); };
  const bool strict = ctx.strict();
  if (ctx.skip_nan()) {
    walk_back_block<T, PairSums>(r, range, n, strict, std::array{x.data(), y.data()}, value);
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
      if (held >= least) r[i] = value(Lanes<T, 1>{}, sums, static_cast<T>(held));
      continue;
    }
    if (!valid(i) || invalid != 0 || (strict && i + 1 < n)) continue;
    const std::uint64_t m = std::min<std::uint64_t>(i + 1, n);
    if (m >= 2) r[i] = value(Lanes<T, 1>{}, sums, static_cast<T>(m));
  }
}

}  // namespace morvane::algo::MORVANE_ISA
