#pragma once
// The two window disciplines of the rolling kernels, written once. A kernel supplies a rule,
// a class template over Lanes<T, K> (one block, or K blocks side by side):
//
//   void enter(Value x, Mask take)   x enters the running state where `take` is set
//   void leave(Value x, Mask take)   x leaves it where `take` is set
//   Value value(Value count) const   the result over a window of `count` values
//
// The driver owns the position range, the preload, the missing count or the valid count and
// window start, and the strict test; the rule owns the arithmetic. Every position of a block
// is written exactly once: the rule's value, or NaN.
//
// A rule over several series reads a point: the values of every series at one position, a
// std::tuple holding a Value for each float series and a Mask for each boolean one (in the
// order the series are passed). It is written the same way, with the point in place of x:
//
//   void enter(const Point& p, Mask take)          e.g. auto [x, y] = p;
//   void leave(const Point& p, Mask take)
//   Value value(Value count) const
//   Value value(Value count, const Point& current) const     when the result needs the current point
//
// and run as run_window_kernel<Rule>(ctx, r, inputs(x, y), n) (x, y: spans of const T; a span of
// const std::uint8_t is a boolean series). A point is valid when every float member is valid:
// only valid points count toward the window (the fixed window's missing count, the NaN-skipping
// window's valid count), and `take` is set only for them. Boolean members never make a point
// invalid; a rule that needs another notion of validity states it as
//
//   static Mask valid(const Point& p)
//
// (a condition that selects which values contribute is the rule's own business: enter adds
// where `take` and the condition are both set). Options a rule may state:
//
//   static constexpr bool whole_windows = true;   the fixed window writes only full windows
//                                                  (i ≥ n − 1), whatever the strict flag says
//
// A rule that needs parameters of the call (a window length, a constant) takes them in its
// constructor: run_window_kernel hands its trailing arguments to every rule it builds.
//
// A rule that weights values by their place in the window keeps its own count of the values it
// holds: enter and leave see every one of them, with `take` set.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "frame.hpp"
#include "lanes.hpp"
#include "tiles.hpp"

namespace morvane::algo {

// Whether a point counts toward the window: the rule's own test, else every float member valid.
template <class L, class Rule, class Point>
inline typename L::Mask point_valid(const Point& p) noexcept {
  if constexpr (requires { { Rule::valid(p) } -> std::convertible_to<typename L::Mask>; }) {
    return Rule::valid(p);
  } else if constexpr (std::is_same_v<Point, typename L::Value>) {
    return L::valid(p);
  } else {
    return std::apply([](const auto& first, const auto&... rest) {
      auto valid_member = [](const auto& m) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(m)>, typename L::Value>) {
          return L::valid(m);
        } else {
          return L::invert(typename L::Mask{});  // a boolean member: always valid
        }
      };
      typename L::Mask all = valid_member(first);
      ((all = L::both(all, valid_member(rest))), ...);
      return all;
    }, p);
  }
}

// The rule's result at a position, handed the current point if it asks for it.
template <class Rule, class Value, class Point>
inline Value rule_value(const Rule& rule, Value count, const Point& current) noexcept {
  if constexpr (requires { rule.value(count, current); }) {
    return rule.value(count, current);
  } else {
    return rule.value(count);
  }
}

template <class Rule>
inline constexpr bool whole_windows_only = [] {
  if constexpr (requires { Rule::whole_windows; }) return static_cast<bool>(Rule::whole_windows);
  else return false;
}();

// Several series read together: load(k) gives the point at k, a tuple of each reader's value.
// One reader is read as it is, so one-series rules see plain values.
template <class... Readers>
struct Points {
  std::tuple<Readers...> readers;
  auto load(std::size_t k) noexcept {
    return std::apply([k](auto&... reader) { return std::tuple{reader.load(k)...}; }, readers);
  }
};

template <class... Readers>
inline auto points(Readers... readers) noexcept {
  if constexpr (sizeof...(Readers) == 1) {
    return (readers, ...);
  } else {
    return Points<Readers...>{{readers...}};
  }
}

// One block's series at position k, for the NaN-skipping window: a float as T, a boolean as bool.
template <class T, class... E>
struct PointsAt {
  std::tuple<std::span<const E>...> series;
  auto operator[](std::size_t k) const noexcept {
    return std::apply([k](const auto&... s) {
      return std::tuple{[](auto v) {
        if constexpr (std::is_same_v<decltype(v), std::uint8_t>) return v != 0;
        else return static_cast<T>(v);
      }(s[k])...};
    }, series);
  }
};

template <class T, class... E>
inline auto points_at(std::span<const E>... series) noexcept {
  if constexpr (sizeof...(E) == 1) {
    return (series, ...);
  } else {
    return PointsAt<T, E...>{{series...}};
  }
}

// The series of a rolling kernel: float series of the element type, boolean ones as bytes.
template <class... E>
struct Inputs {
  std::tuple<std::span<const E>...> series;
};

template <class... E>
inline Inputs<E...> inputs(std::span<const E>... series) noexcept {
  return {{series...}};
}

// Fixed window over K blocks of `len` elements side by side (the same range in each): the n
// positions i − n + 1 … i, cut at the block start. Up to n positions before the range enter
// first as history. A result needs a valid current value, no NaN in the window and, under the
// strict flag, a window that is full counted from the block start. `r` and `x` give position k
// of every lane (Rows, or the tiled reader and writer; Points for several series).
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
    const auto v = x.load(k);
    const Mask valid = point_valid<L, Rule>(v);
    missing += L::ones(L::invert(valid));
    rule.enter(v, valid);
    return std::pair{v, valid};
  };
  if (s < e) {
    for (std::size_t k = s > n ? s - n : 0; k < s; ++k) add(k);
  }
  std::remove_cvref_t<In> leaving_x = x;  // the positions leaving the window: a stream of their own
  const Value full_count = L::splat(static_cast<T>(n));
  for (std::size_t i = s; i < e; ++i) {
    const auto [point, current] = add(i);
    if (i >= n) {
      const auto v = leaving_x.load(i - n);
      const Mask leaving = point_valid<L, Rule>(v);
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
      out = L::select(emit, rule_value(rule, full ? full_count : L::splat(static_cast<T>(i + 1)), point), nan);
    }
    r.store(i, out);
  }
  for (std::size_t k = e; k < len; ++k) r.store(k, nan);
  r.finish();
}

// NaN-skipping window over one block: the at most n most recent valid values between the range
// start and i. It starts empty at the range start (no history before it) and always begins at
// a valid position. A result needs a valid current value and, under the strict flag, n valid
// values in the last n positions. `x[k]` is the value at k (a span), or the point (PointsAt).
template <class T, class Source, class Rule>
void skip_nan_window(std::span<T> r, const Source& x, Rule& rule, Range range, std::uint64_t n,
                     bool strict) noexcept {
  using One = Lanes<T, 1>;
  auto valid = [&](std::size_t k) { return point_valid<One, Rule>(x[k]); };
  fill_outside(r, range);
  if (range.empty()) return;
  std::size_t window_start = range.s;
  std::uint64_t count = 0;
  for (std::size_t i = range.s; i < range.e; ++i) {
    const auto current = x[i];
    const bool current_valid = point_valid<One, Rule>(current);
    // The entering value is added before any leaving value is taken out.
    if (current_valid) {
      ++count;
      rule.enter(current, true);
    }
    while (count > n) {
      if (valid(window_start)) {
        --count;
        rule.leave(x[window_start], true);
      }
      ++window_start;
    }
    while (window_start <= i && !valid(window_start)) ++window_start;
    const bool emit = current_valid && (!strict || (count == n && i + 1 - window_start == n));
    r[i] = emit ? rule_value(rule, static_cast<T>(count), current) : kNaN<T>;
  }
}

// A float series is read a tile at a time, a boolean one position by position.
template <class L, class E>
inline auto tiled_reader(const E* const* rows, std::size_t len) noexcept {
  if constexpr (std::is_same_v<E, std::uint8_t>) return ConditionRows<L>{rows};
  else return TiledReader<L, const E>{rows, len};
}

template <class L, class E>
inline auto row_reader(const E* const* rows) noexcept {
  if constexpr (std::is_same_v<E, std::uint8_t>) return ConditionRows<L>{rows};
  else return Rows<L, const E>{rows};
}

// K blocks side by side, read and written a tile of K positions at a time.
template <class L, class T, class Rule, class Params, class... E>
MORVANE_SIDE_BY_SIDE_TARGET void fixed_window_side_by_side(T* const* r, std::size_t len, Range range, std::uint64_t n,
                                                           bool strict, const Params& params,
                                                           const E* const*... x) noexcept {
  Rule rule = std::make_from_tuple<Rule>(params);
  fixed_window<L>(TiledWriter<L, T>{r, len}, points(tiled_reader<L>(x, len)...), len, rule, range, n, strict);
}

// A rolling kernel over its series under the context's flags: in the fixed window, blocks of
// the same length side by side; in the NaN-skipping window (whose window start is each block's
// own), one block at a time.
template <template <class> class Rule, class T, class... E, class... Args>
void run_window_kernel(const Context& ctx, std::span<T> r, Inputs<E...> series, std::uint64_t n,
                       const Args&... args) noexcept {
  using One = Lanes<T, 1>;
  using Side = Lanes<T, kLaneCount<T>>;
  const bool strict = ctx.strict();
  const std::tuple<const Args&...> params{args...};
  std::apply([&](std::span<const E>... x) {
    if (ctx.skip_nan()) {
      run_blocks(ctx, [&](std::span<T> rb, std::span<const E>... xb) {
        Rule<One> rule = std::make_from_tuple<Rule<One>>(params);
        skip_nan_window(rb, points_at<T>(xb...), rule, Range(ctx, rb.size()), n, strict);
      }, r, x...);
      return;
    }
    const bool fixed_strict = strict || whole_windows_only<Rule<One>>;
    auto one_by_one = [&](std::size_t lanes, std::size_t len, T* const* rb, const E* const*... xb) {
      for (std::size_t lane = 0; lane < lanes; ++lane) {
        Rule<One> rule = std::make_from_tuple<Rule<One>>(params);
        fixed_window<One>(Rows<One, T>{rb + lane}, points(row_reader<One>(xb + lane)...), len, rule, Range(ctx, len),
                          n, fixed_strict);
      }
    };
    if (!side_by_side_supported()) {
      run_block_lanes<1>(ctx, one_by_one, r, x...);
      return;
    }
    run_block_lanes<Side::width>(ctx, [&](std::size_t lanes, std::size_t len, T* const* rb, const E* const*... xb) {
      if (lanes == 1) return one_by_one(lanes, len, rb, xb...);
      fixed_window_side_by_side<Side, T, Rule<Side>>(rb, len, Range(ctx, len), n, fixed_strict, params, xb...);
    }, r, x...);
  }, series.series);
}

// The one-series case.
template <template <class> class Rule, class T, class... Args>
void run_window_kernel(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n,
                       const Args&... args) noexcept {
  run_window_kernel<Rule>(ctx, r, inputs(x), n, args...);
}

}  // namespace morvane::algo
