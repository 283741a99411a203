#pragma once
// The window disciplines of the rolling kernels, written once: the fixed window (no NaN in it),
// the NaN-skipping window (the last n valid values) and the positions window (the last n
// positions, their NaN left out, a result wherever at least min_count of them hold a value; the
// fixed window's driver with another count and another output test). A kernel supplies a rule,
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
//   static constexpr bool positions_window = false;   the rule has no meaning over a window
//                                                  with gaps: the positions flag is ignored
//
// A rule that needs parameters of the call (a window length, a constant) takes them in its
// constructor: run_window_kernel hands its trailing arguments to every rule it builds.
//
// A value that entered the running state by addition or multiplication leaves it by subtraction
// or division, and an infinity taken out of a state that holds it leaves NaN (∞ − ∞, ∞ / ∞) in
// every later window. So after a leave step at which a value that brought a non-finite member
// into the state left, the driver makes that state anew: a copy of the rule as built, before
// anything entered, takes the points the window now holds, oldest first, through enter (the
// fixed window every position, an invalid one untaken, as the rule first saw it). A state that
// never held a non-finite value is never rebuilt and keeps its bits. Which points bring a
// non-finite value in is every float member's business unless the rule says otherwise:
//
//   static Mask nonfinite(const Point& p)         e.g. only where the point's condition adds x
//
// The rule's running state lives in its lane vectors, declared first; members after them are
// parameters of the call that never change (a lane's state is replaced by copying those vectors'
// lanes). Parameters are best kept as lane vectors too: the drivers read the whole rule a vector
// at a time, and a vector read that overlaps a scalar member waits for that scalar's store.
//
// A rule that weights values by their place in the window keeps its own count of the values it
// holds: enter and leave see every one of them, with `take` set.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "frame.hpp"
#include "lanes.hpp"
#include "tiles.hpp"

namespace morvane::algo::MORVANE_ISA {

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

// Where a point, taken, brings a non-finite value into the rule's running state: the rule's own
// test, else any float member infinite (or NaN, which a taken point holds only under a rule's own
// notion of validity).
template <class L, class Rule, class Point>
inline typename L::Mask point_nonfinite(const Point& p) noexcept {
  if constexpr (requires { { Rule::nonfinite(p) } -> std::convertible_to<typename L::Mask>; }) {
    return Rule::nonfinite(p);
  } else if constexpr (std::is_same_v<Point, typename L::Value>) {
    return L::invert(L::finite(p));
  } else {
    return std::apply([](const auto&... member) {
      typename L::Mask any{};
      auto nonfinite_member = [](const auto& m) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(m)>, typename L::Value>) {
          return L::invert(L::finite(m));
        } else {
          return typename L::Mask{};  // a boolean member brings no value in
        }
      };
      ((any = L::invert(L::both(L::invert(any), L::invert(nonfinite_member(member))))), ...);
      return any;
    }, p);
  }
}

// `kept` with the lanes set in `lanes` taken from `taken`'s running state. A rule's lane vectors
// come first, so the rule begins with a row of whole vectors; the members after them are
// parameters of the call, the same in both, and stay as they are. (Rules go by value, so that a
// driver's own rule never has its address taken and stays in registers.)
template <class L, class Rule>
inline Rule with_lanes(Rule kept, Rule taken, typename L::Mask lanes) noexcept {
  if constexpr (L::width == 1) {
    return lanes ? taken : kept;
  } else {
    using Mask = typename L::Mask;
    static_assert(std::is_trivially_copyable_v<Rule> && sizeof(Rule) >= sizeof(Mask));
    constexpr std::size_t vectors = sizeof(Rule) / sizeof(Mask);
    Mask a[vectors], b[vectors];
    __builtin_memcpy(a, &kept, sizeof(a));
    __builtin_memcpy(b, &taken, sizeof(b));
    for (std::size_t v = 0; v < vectors; ++v) a[v] = (b[v] & lanes) | (a[v] & ~lanes);
    __builtin_memcpy(&kept, a, sizeof(a));
    return kept;
  }
}

// Whether some lane of the rule's running state is infinite or NaN, its lane vectors read as values
// (a count reads as a tiny finite value). A state that holds a non-finite value is non-finite
// itself, a sum or a product of it, until a leave step makes it anew: a state finite in every
// lane holds no such value, and none of its values can poison it as it leaves.
template <class L, class Rule>
inline bool state_nonfinite(Rule rule) noexcept {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  constexpr std::size_t vectors = sizeof(Rule) / sizeof(Value);
  Value state[vectors];
  __builtin_memcpy(state, &rule, sizeof(state));
  Mask bits{};
  for (std::size_t v = 0; v < vectors; ++v) bits = bits | reinterpret_cast<Mask>(state[v] - state[v]);
  return L::any(bits);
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

template <class Rule>
inline constexpr bool takes_positions_window = [] {
  if constexpr (requires { Rule::positions_window; }) return static_cast<bool>(Rule::positions_window);
  else return true;
}();

// `value` where `emit` is set, NaN elsewhere.
template <class L>
inline typename L::Value where_emitted(typename L::Mask emit, typename L::Value value) noexcept {
#if defined(__x86_64__) && !defined(__clang__)
  // GCC folds the select into the rule's last operation, masked, and a masked division then
  // stops overlapping the loop's other work (ma took 1.5x the fixed window's time, a float32
  // stddev on data with NaN 1.8x): the value passed through an empty asm is computed whole and
  // the select stays a blend.
  if constexpr (L::width > 1) __asm__("" : "+v"(value));
#endif
  return L::select(emit, value, L::splat(kNaN<typename L::Element>));
}

// The result of the positions window at position i: the rule's value over the valid values among
// the window's positions wherever there are at least min_count of them (min_count ≥ 1), whatever
// the current value. `missing` counts the window's NaN.
template <class L, class Rule, class Point>
inline typename L::Value positions_result(const Rule& rule, typename L::Count missing, std::size_t i, std::uint64_t n,
                                          std::uint64_t min_count, const Point& current) noexcept {
  using T = typename L::Element;
  const typename L::Count held = L::count(std::min<std::uint64_t>(n, i + 1)) - missing;
  const typename L::Mask emit = L::at_least(held, min_count);
  if constexpr (L::width == 1) {
    if (!emit) return kNaN<T>;
  }
  return where_emitted<L>(emit, rule_value(rule, L::to_value(held), current));
}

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
// of every lane (Rows; Points for several series). A min_count other than 0 makes it the
// positions window, whose results positions_result gives (the strict flag does not apply).
template <class L, class Out, class In, class Rule>
void fixed_window(Out&& r, In&& x, std::size_t len, Rule& rule, Range range, std::uint64_t n, bool strict,
                  std::uint64_t min_count = 0) noexcept {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  using T = typename L::Element;
  const Value nan = L::splat(std::numeric_limits<T>::quiet_NaN());
  // Positions are written in order, so that a tiled writer sees each tile whole.
  const std::size_t s = range.s, e = std::max(range.s, range.e);
  for (std::size_t k = 0; k < s; ++k) r.store(k, nan);
  typename L::Count missing{};
  const Rule empty = rule;  // as built, before anything entered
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
  std::remove_cvref_t<In> window_x = x;   // the window read again, where a state is made anew
  const Value full_count = L::splat(static_cast<T>(n));
  for (std::size_t i = s; i < e; ++i) {
    const auto [point, current] = add(i);
    if (i >= n) {
      const auto v = leaving_x.load(i - n);
      const Mask leaving = point_valid<L, Rule>(v);
      missing -= L::ones(L::invert(leaving));
      rule.leave(v, leaving);
      const Mask poisoned = L::both(leaving, point_nonfinite<L, Rule>(v));
      if (L::any(poisoned)) {
        Rule fresh = empty;
        for (std::size_t k = i + 1 - n; k <= i; ++k) {
          const auto w = window_x.load(k);
          fresh.enter(w, point_valid<L, Rule>(w));
        }
        rule = with_lanes<L>(rule, fresh, poisoned);
      }
    }
    if (min_count != 0) {
      r.store(i, positions_result<L>(rule, missing, i, n, min_count, point));
      continue;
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
  const Rule empty = rule;  // as built, before anything entered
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
    bool poisoned = false;
    while (count > n) {
      if (valid(window_start)) {
        --count;
        const auto gone = x[window_start];
        rule.leave(gone, true);
        poisoned = poisoned || point_nonfinite<One, Rule>(gone);
      }
      ++window_start;
    }
    while (window_start <= i && !valid(window_start)) ++window_start;
    if (poisoned) {
      rule = empty;
      for (std::size_t k = window_start; k <= i; ++k) {
        if (valid(k)) rule.enter(x[k], true);
      }
    }
    const bool emit = current_valid && (!strict || (count == n && i + 1 - window_start == n));
    r[i] = emit ? rule_value(rule, static_cast<T>(count), current) : kNaN<T>;
  }
}

// ---------------------------------------------------------------------------------------------
// Blocks side by side, a tile at a time. A tile holds K slots of each of the K lanes: read as K
// rows (K consecutive slots of one lane) and transposed in registers, so that slot t of every
// lane is one vector. A window's state advances slot by slot, entering before leaving, in each
// lane's own order; every lane therefore computes exactly what its block computes alone.

// What a window reads: the point of its series at a position (Points above), valid as the rule
// says (point_valid). Reading a row of K positions, putting a row together position by
// position and telling which points are valid happen here only; the drivers side by side see
// rows and points through it. Rows hold a Value per float series and a Mask per boolean one.
template <class L, template <class> class Rule, class... E>
struct PointInput {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  using T = typename L::Element;
  using One = Lanes<T, 1>;
  static constexpr std::size_t K = L::width;
  template <class S>
  static constexpr bool is_condition = std::is_same_v<S, std::uint8_t>;
  template <class S>
  using Member = std::conditional_t<is_condition<S>, Mask, Value>;
  template <class S>
  using Scalar = std::conditional_t<is_condition<S>, typename L::Int, T>;
  // K consecutive positions of one lane, or after transposing one position of every lane.
  using Row = std::tuple<Member<E>...>;
  // A row put together position by position (vectors in registers are never written by element).
  using Staging = std::tuple<std::array<Scalar<E>, K>...>;
  using Members = std::index_sequence_for<E...>;

  std::tuple<const E* const*...> rows;  // the block of each lane, per series

  // The point a rule sees: the value itself for one series, the tuple for several.
  static decltype(auto) point(const Row& r) noexcept {
    if constexpr (sizeof...(E) == 1) {
      return std::get<0>(r);
    } else {
      return (r);
    }
  }

  Row row(std::size_t lane, std::size_t p) const noexcept {
    return std::apply([&](const E* const*... series) { return Row{load(series[lane] + p)...}; }, rows);
  }
  static Row row(const Staging& staged) noexcept {
    return std::apply([](const auto&... member) { return Row{load_staged(member)...}; }, staged);
  }
  // Slot `t` of a staged row from position p of one lane; whether that point is valid.
  bool put(std::size_t lane, std::size_t p, Staging& into, std::size_t t) const noexcept {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      const auto scalars = std::tuple{scalar(std::get<I>(rows)[lane][p])...};
      ((std::get<I>(into)[t] = stage(std::get<I>(scalars))), ...);
      if constexpr (sizeof...(E) == 1) {
        return static_cast<bool>(point_valid<One, Rule<One>>(std::get<0>(scalars)));
      } else {
        return static_cast<bool>(point_valid<One, Rule<One>>(scalars));
      }
    }(Members{});
  }
  static void clear(Staging& into, std::size_t t) noexcept {
    std::apply([t](auto&... member) { ((member[t] = 0), ...); }, into);
  }
  // Valid points, position by position: of a row (K positions of one lane) or of a transposed
  // one (one position of every lane); a rule's own test is one of each lane's point alone.
  static Mask valid(const Row& r) noexcept { return point_valid<L, Rule<L>>(point(r)); }
  MORVANE_INLINE static void transpose(Row* tile) noexcept {
    [&]<std::size_t... I>(std::index_sequence<I...>) { (transpose_member<I>(tile), ...); }(Members{});
  }

  static Mask nonfinite(const Row& r) noexcept { return point_nonfinite<L, Rule<L>>(point(r)); }
  // Bits set in a lane where some float member is infinite or NaN (x − x is +0 for a finite x):
  // a cheap test of a whole tile, or-ed together slot by slot.
  static Mask nonfinite_bits(const Row& r) noexcept {
    return std::apply([](const auto&... member) {
      Mask bits{};
      ((bits = bits | difference_bits(member)), ...);
      return bits;
    }, r);
  }
  bool valid_at(std::size_t lane, std::size_t p) const noexcept {
    Staging scratch;
    return put(lane, p, scratch, 0);
  }

  // Float series only, whose points are valid where no member is NaN, in rows of 256 bits.
  static constexpr bool kPackable = (std::is_same_v<E, T> && ...) &&
                                    !requires(const Row& r) { Rule<L>::valid(point(r)); } && sizeof(Value) == 32;
#if MORVANE_WIDE_LANES
  // The first K valid points among positions p … p + 2K − 1 of one lane packed into a row, in
  // registers, and their positions into `where`: how many positions that took (through the K-th
  // valid one), or 0 when fewer than K of them are valid. (A row put together value by value in
  // memory and then loaded whole waits for those stores to drain.)
  std::size_t pack(std::size_t lane, std::size_t p, Row& into, std::size_t* where) const noexcept
    requires kPackable
  {
    // (Halves taken and widened through vector extensions: GCC's intrinsics for them start from
    // an undefined vector and warn of its use.)
    typedef T Values __attribute__((vector_size(64)));
    typedef std::uint64_t Positions __attribute__((vector_size(64)));
    static_assert(2 * K * sizeof(T) == sizeof(Values));
    constexpr bool wide = std::is_same_v<T, double>;
    using Bits = std::conditional_t<wide, __mmask8, __mmask16>;
    auto load = [&](const T* series) {
      if constexpr (wide) return _mm512_loadu_pd(series + p);
      else return _mm512_loadu_ps(series + p);
    };
    auto ordered = [](auto x) -> Bits {
      if constexpr (wide) return _mm512_cmp_pd_mask(x, x, _CMP_ORD_Q);
      else return _mm512_cmp_ps_mask(x, x, _CMP_ORD_Q);
    };
    auto compress = [](Bits ok, auto x) {
      if constexpr (wide) return reinterpret_cast<Values>(_mm512_maskz_compress_pd(ok, x));
      else return reinterpret_cast<Values>(_mm512_maskz_compress_ps(ok, x));
    };
    auto first_half = [](Values v) {
      return [&]<std::size_t... J>(std::index_sequence<J...>) { return Value{v[J]...}; }(std::make_index_sequence<K>{});
    };
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> std::size_t {
      const auto x = std::tuple{load(std::get<I>(rows)[lane])...};
      const Bits ok = (ordered(std::get<I>(x)) & ...);
      unsigned valid = ok;
      if (static_cast<std::size_t>(std::popcount(valid)) < K) return 0;
      ((std::get<I>(into) = first_half(compress(ok, std::get<I>(x)))), ...);
      Positions positions;
      if constexpr (wide) {
        positions = reinterpret_cast<Positions>(_mm512_maskz_compress_epi64(ok, _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7)));
      } else {
        typedef std::uint32_t Offsets __attribute__((vector_size(64)));
        const Offsets offsets = reinterpret_cast<Offsets>(
            _mm512_maskz_compress_epi32(ok, _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)));
        positions = __builtin_convertvector(__builtin_shufflevector(offsets, offsets, 0, 1, 2, 3, 4, 5, 6, 7), Positions);
      }
      positions += static_cast<std::uint64_t>(p);
      __builtin_memcpy(where, &positions, K * sizeof(std::size_t));
      for (std::size_t k = 1; k < K; ++k) valid &= valid - 1;  // the K-th valid position is left
      return static_cast<std::size_t>(std::countr_zero(valid)) + 1;
    }(Members{});
  }
#endif

  static void enter(Rule<L>& rule, const Row& slot, Mask take) noexcept { rule.enter(point(slot), take); }
  static void leave(Rule<L>& rule, const Row& slot, Mask take) noexcept { rule.leave(point(slot), take); }
  static Value value(const Rule<L>& rule, Value count, const Row& current) noexcept {
    return rule_value(rule, count, point(current));
  }

 private:
  static Value load(const T* at) noexcept { return L::load(at); }
  static Mask load(const std::uint8_t* at) noexcept {
    typedef std::uint8_t Bytes __attribute__((vector_size(K)));
    Bytes bytes;
    __builtin_memcpy(&bytes, at, K);
    return L::positive(__builtin_convertvector(bytes, typename L::Count));
  }
  template <class S>
  static auto load_staged(const std::array<S, K>& member) noexcept {
    std::conditional_t<std::is_same_v<S, T>, Value, Mask> v;
    __builtin_memcpy(&v, member.data(), sizeof(v));
    return v;
  }
  static Mask difference_bits(Value x) noexcept { return reinterpret_cast<Mask>(x - x); }
  static Mask difference_bits(Mask) noexcept { return Mask{}; }  // a condition brings no value in
  static T scalar(T v) noexcept { return v; }
  static bool scalar(std::uint8_t v) noexcept { return v != 0; }
  static T stage(T v) noexcept { return v; }
  static typename L::Int stage(bool v) noexcept { return v ? -1 : 0; }
  template <std::size_t I>
  static void transpose_member(Row* tile) noexcept {
    std::tuple_element_t<I, Row> m[K];
    for (std::size_t lane = 0; lane < K; ++lane) m[lane] = std::get<I>(tile[lane]);
    L::transpose(m);
    for (std::size_t lane = 0; lane < K; ++lane) std::get<I>(tile[lane]) = m[lane];
  }
};

// Whether some slot of the first `count` of a tile holds a non-finite float member (a NaN
// included: a test that may say yes too often, never too seldom).
template <class L, class In>
bool entering_nonfinite(const typename In::Row* tile, std::size_t count) noexcept {
  typename L::Mask bits{};
  for (std::size_t t = 0; t < count; ++t) bits = bits | In::nonfinite_bits(tile[t]);
  return L::any(bits);
}

// `rule` with one lane's running state made anew (see the rebuild at the top): `empty`, the rule
// as built, takes that lane's points at positions first … last, oldest first; every position (the
// fixed window, an invalid one untaken) or the valid ones only. The other lanes keep their state.
template <class L, class In, class Rule>
Rule rebuilt_lane(Rule rule, const Rule& empty, const In& in, std::size_t lane, std::size_t first, std::size_t last,
                  bool valid_only) noexcept {
  using Mask = typename L::Mask;
  const Mask only = L::but_not(L::first(lane + 1), L::first(lane));
  Rule fresh = empty;
  typename In::Staging staged;
  for (std::size_t t = 0; t < L::width; ++t) In::clear(staged, t);
  for (std::size_t p = first; p <= last; ++p) {
    const bool valid = in.put(lane, p, staged, lane);  // slot `lane` of a row is that lane's value
    if (!valid && valid_only) continue;
    In::enter(fresh, In::row(staged), valid ? only : Mask{});
  }
  return with_lanes<L>(rule, fresh, only);
}

// Slots first … K − 1 of a tile from the positions p, p + 1, … of every lane (the same positions
// in each); the other slots hold zeros. Returns whether every loaded position is valid.
template <class L, class In>
MORVANE_INLINE bool load_positions(const In& in, typename In::Row* tile, std::size_t p, std::size_t first, std::size_t last) noexcept {
  constexpr std::size_t K = L::width;
  if (first == 0 && last == K) {
    typename L::Mask valid = L::all_set();
    for (std::size_t lane = 0; lane < K; ++lane) {
      tile[lane] = in.row(lane, p);
      valid = L::both(valid, In::valid(tile[lane]));
    }
    In::transpose(tile);
    return L::all(valid);
  }
  bool clean = true;
  typename In::Staging staged;
  for (std::size_t lane = 0; lane < K; ++lane) {
    for (std::size_t t = 0; t < K; ++t) {
      if (t >= first && t < last) {
        clean &= in.put(lane, p + (t - first), staged, t);
      } else {
        In::clear(staged, t);
      }
    }
    tile[lane] = In::row(staged);
  }
  In::transpose(tile);
  return clean;
}

// Slots first … last − 1 of a tile into positions p, p + 1, … of every lane.
template <class L, class T>
MORVANE_INLINE void store_positions(T* const* r, typename L::Value* tile, std::size_t p, std::size_t first, std::size_t last) noexcept {
  constexpr std::size_t K = L::width;
  L::transpose(tile);
  if (first == 0 && last == K) {
    for (std::size_t lane = 0; lane < K; ++lane) L::store(r[lane] + p, tile[lane]);
    return;
  }
  T staged[K];
  for (std::size_t lane = 0; lane < K; ++lane) {
    L::store(staged, tile[lane]);
    for (std::size_t t = first; t < last; ++t) r[lane][p + t - first] = staged[t];
  }
}

template <class T>
void fill_outside_lanes(T* const* r, std::size_t lanes, std::size_t len, Range range) noexcept {
  for (std::size_t lane = 0; lane < lanes; ++lane) fill_outside(std::span<T>(r[lane], len), range);
}

// The slots a window has read lately, so that a slot leaving the window is taken from here
// rather than read (and transposed, or gathered) again: a ring on the stack, of a fixed size,
// which serves windows of up to size − K slots; longer windows read their leaving slots again.
// A tile is read straight into its slots (tile_at), so the slots it enters need no copy: the
// ring is counted from the window's first tile, so that the K slots of every tile lie in one
// piece. The ring is raw storage, not an array of rows: a row is a tuple, whose default
// constructor zeroes it, and 32 KB zeroed for every group of blocks costs as much as a tenth of
// a rolling mean. (A row is made by a trivial copy and left without a destructor, so the storage
// holds rows as they are written.) A slot is read only after it was written.
template <class Row, std::size_t K>
struct RecentSlots {
  static_assert(std::is_trivially_copy_constructible_v<Row> && std::is_trivially_destructible_v<Row>,
                "the raw storage holds rows as they are written");
  static constexpr std::size_t size = std::bit_floor(std::size_t{32768} / sizeof(Row));
  static_assert(size >= 2 * K && size % K == 0);
  alignas(Row) unsigned char storage[size * sizeof(Row)];
  std::size_t origin;  // the slot of the first tile

  explicit RecentSlots(std::size_t first_tile) noexcept : origin(first_tile) {}  // leaves the storage as it is
  static bool holds(std::uint64_t n) noexcept { return n <= size - K; }
  Row& operator[](std::size_t k) noexcept { return *std::launder(reinterpret_cast<Row*>(place(k))); }
  // The K slots of the tile that starts at slot k (origin + a multiple of K).
  Row* tile_at(std::size_t k) noexcept { return &(*this)[k]; }
  // Slots k … k + K − 1 as an array: where they lie in order, the ring itself, read in place;
  // where they wrap around its end, slots k + from … k + to − 1 copied into `spare`.
  const Row* run_at(std::size_t k, std::size_t from, std::size_t to, Row* spare) noexcept {
    if (((k - origin) & (size - 1)) <= size - K) return &(*this)[k];
    for (std::size_t t = from; t < to; ++t) spare[t] = (*this)[k + t];
    return spare;
  }

 private:
  unsigned char* place(std::size_t k) noexcept { return storage + ((k - origin) & (size - 1)) * sizeof(Row); }
};

// The fixed window over K blocks side by side: what fixed_window computes, a tile of K positions
// at a time. A tile whose entering and leaving positions are all valid, with no NaN left in any
// lane's window, skips the missing count (it stays 0) and the per-lane output test.
template <class L, class In, class T, class Rule>
void fixed_window_lanes(T* const* r, const In& in, std::size_t len, Rule& rule, Range range, std::uint64_t n,
                        bool strict, std::uint64_t min_count) noexcept {
  constexpr std::size_t K = L::width;
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  using Row = typename In::Row;
  const std::size_t s = range.s, e = range.e;
  fill_outside_lanes(r, K, len, range);
  if (s >= e) return;
  typename L::Count missing{};
  Row own_tile[K], spare[K];
  RecentSlots<Row, K> recent(s);
  const bool from_recent = recent.holds(n);
  const Rule empty = rule;  // as built, before anything entered
  // History before the range: positions max(s − n, 0) … s − 1 enter, nothing leaves.
  for (std::size_t p = s > n ? s - n : 0; p < s; p += K) {
    const std::size_t count = std::min(K, s - p);
    load_positions<L>(in, own_tile, p, 0, count);
    for (std::size_t t = 0; t < count; ++t) {
      const Mask valid = In::valid(own_tile[t]);
      missing += L::ones(L::invert(valid));
      In::enter(rule, own_tile[t], valid);
      if (from_recent) recent[p + t] = own_tile[t];
    }
  }
  const Value nan = L::splat(kNaN<T>);
  const Value full_count = L::splat(static_cast<T>(n));
  Value out[K];
  // As in the NaN-skipping window: the ring or the input, chosen once for the whole range.
  auto tiles = [&]<bool FromRecent>() MORVANE_INLINE_LAMBDA {
    for (std::size_t i = s; i < e; i += K) {
      const std::size_t count = std::min(K, e - i);
      Row* const tile = FromRecent ? recent.tile_at(i) : own_tile;
      const bool clean = load_positions<L>(in, tile, i, 0, count);
      // Slot t takes position i + t out of the window when i + t >= n, the position i + t − n.
      // A leaving position is in the window at the tile's start, or enters in this tile: with the
      // entering positions valid and no NaN in any lane's window, it is valid too.
      const std::size_t first_leaving = i >= n ? 0 : std::min<std::uint64_t>(n - i, K);
      const Row* gone = spare;
      if constexpr (FromRecent) {
        gone = recent.run_at(i - n, first_leaving, count, spare);
      } else if (first_leaving < count) {
        load_positions<L>(in, spare, i + first_leaving - n, first_leaving, count);
      }
      auto window_count = [&](std::size_t t) {
        return i + t + 1 >= n ? full_count : L::splat(static_cast<T>(i + t + 1));
      };
      // A leaving point can poison a lane's state only if the state holds a non-finite value at the
      // tile's start, or (a window shorter than a tile) one entered in this tile: then the tile goes
      // through the careful loop, which checks every leaving point.
      const bool careful = first_leaving < count &&
                           (state_nonfinite<L>(rule) || (n < K && entering_nonfinite<L, In>(tile, count)));
      // Slot by slot with the missing count and the output test; Careful also checks every leaving
      // point and makes a poisoned lane's state anew. Silent skips the rule's value (divisions, a
      // square root) at a slot where no lane writes. The test pays only where such slots are
      // common: in a tile that starts with a NaN in every lane's window, as most tiles of a long
      // window over data with NaN do; elsewhere it costs more than the values it saves.
      auto slot_by_slot = [&]<bool Careful, bool Silent>() MORVANE_INLINE_LAMBDA {
        for (std::size_t t = 0; t < count; ++t) {
          const Mask current = In::valid(tile[t]);
          missing += L::ones(L::invert(current));
          In::enter(rule, tile[t], current);
          if (t >= first_leaving) {
            const Mask leaving = In::valid(gone[t]);
            missing -= L::ones(L::invert(leaving));
            In::leave(rule, gone[t], leaving);
            if constexpr (Careful) {
              const Mask poisoned = L::both(leaving, In::nonfinite(gone[t]));
              if (L::any(poisoned)) {
                const std::size_t at = i + t;
                for (std::size_t lane = 0; lane < K; ++lane) {
                  if (poisoned[lane]) rule = rebuilt_lane<L>(rule, empty, in, lane, at + 1 - n, at, false);
                }
              }
            }
          }
          if (min_count != 0) {
            out[t] = positions_result<L>(rule, missing, i + t, n, min_count, In::point(tile[t]));
            continue;
          }
          const Mask emit = L::both(L::none(missing), current);
          if constexpr (Silent) {
            if (!L::any(emit)) {
              out[t] = nan;
              continue;
            }
          }
          out[t] = strict && i + t + 1 < n ? nan : where_emitted<L>(emit, In::value(rule, window_count(t), tile[t]));
        }
      };
      // Without a NaN, the positions window writes from its min_count-th position on (never, when
      // min_count exceeds the window).
      const std::uint64_t first_written = min_count == 0 ? (strict ? n : 0)
                                          : min_count > n ? std::numeric_limits<std::uint64_t>::max()
                                                          : min_count;
      if (careful) {
        slot_by_slot.template operator()<true, false>();
      } else if (clean && L::all(L::none(missing)) && first_leaving == 0 && i >= first_written) {
        // The steady state: every window full and written, the count the same in every slot (a
        // constant the rule's value can fold, rather than a choice made slot by slot).
        for (std::size_t t = 0; t < count; ++t) {
          In::enter(rule, tile[t], L::all_set());
          In::leave(rule, gone[t], L::all_set());
          out[t] = In::value(rule, full_count, tile[t]);
        }
      } else if (clean && L::all(L::none(missing))) {
        for (std::size_t t = 0; t < count; ++t) {
          In::enter(rule, tile[t], L::all_set());
          if (t >= first_leaving) In::leave(rule, gone[t], L::all_set());
          out[t] = i + t + 1 < first_written ? nan : In::value(rule, window_count(t), tile[t]);
        }
      } else if (min_count == 0 && !L::any(L::none(missing))) {
        slot_by_slot.template operator()<false, true>();
      } else {
        slot_by_slot.template operator()<false, false>();
      }
      store_positions<L>(r, out, i, 0, count);
    }
  };
  if (from_recent) {
    tiles.template operator()<true>();
  } else {
    tiles.template operator()<false>();
  }
}

// The valid positions of each lane's range, K at a time: row `lane` of a tile takes that lane's
// next K valid values. Where those K are K consecutive positions (always so on clean data) the
// row is one load; otherwise (a gathered lane) the valid values are taken one by one and their
// positions kept.
template <class L, class In>
struct ValidStream {
  static constexpr std::size_t K = L::width;
  static_assert(K <= 32, "lanes are kept in a 32-bit set");
  const In& in;
  std::size_t end;
  std::size_t next[K];      // per lane: the first position not yet read
  std::size_t start[K];     // per lane: the position of the row's first value
  std::size_t filled[K];    // per gathered lane: slots filled (fewer than K at the range end)
  std::size_t where[K][K];  // per gathered lane: the position of each slot
  std::uint32_t gathered = 0;

  ValidStream(const In& input, std::size_t s, std::size_t e) noexcept : in(input), end(e) {
    for (std::size_t lane = 0; lane < K; ++lane) next[lane] = s;
  }

  bool more() const noexcept {
    for (std::size_t lane = 0; lane < K; ++lane) {
      if (next[lane] < end) return true;
    }
    return false;
  }

  // Fills slots first … K − 1 of the tile (the slots before `first` and after a lane's last
  // valid value hold zeros). Returns whether every slot of every lane is filled.
  MORVANE_INLINE bool read(typename In::Row* tile, std::size_t first) noexcept {
    bool fits = first == 0;
    for (std::size_t lane = 0; lane < K; ++lane) fits &= next[lane] + K <= end;
    gathered = 0;
    if (fits) {
      // The common case: K positions of every lane loaded at once; the lanes where one of them
      // is NaN are gathered again.
      std::uint32_t with_nan = 0;
      for (std::size_t lane = 0; lane < K; ++lane) {
        tile[lane] = in.row(lane, next[lane]);
        with_nan |= std::uint32_t{!L::all(In::valid(tile[lane]))} << lane;
        start[lane] = next[lane];
        next[lane] += K;
      }
      bool filled_all = true;
      for (std::uint32_t lanes = with_nan; lanes != 0; lanes &= lanes - 1) {
        const std::size_t lane = static_cast<std::size_t>(__builtin_ctz(lanes));
        next[lane] = start[lane];
        filled_all &= gather(lane, tile[lane], 0);
      }
      In::transpose(tile);
      return filled_all;
    }
    bool filled_all = first == 0;
    for (std::size_t lane = 0; lane < K; ++lane) {
      const std::size_t p = next[lane];
      if (first == 0 && p + K <= end) {
        tile[lane] = in.row(lane, p);
        if (L::all(In::valid(tile[lane]))) {
          start[lane] = p;
          next[lane] = p + K;
          continue;
        }
      }
      filled_all &= gather(lane, tile[lane], first);
    }
    In::transpose(tile);
    return filled_all;
  }

 private:
  // The next valid values of one lane: packed in registers where the next 2K positions hold K
  // of them, otherwise one position at a time.
  bool gather(std::size_t lane, typename In::Row& row, std::size_t first) noexcept {
    std::size_t p = next[lane];
#if MORVANE_WIDE_LANES
    if constexpr (In::kPackable) {
      if (first == 0 && p + 2 * K <= end) {
        if (const std::size_t taken = in.pack(lane, p, row, where[lane]); taken != 0) {
          filled[lane] = K;
          next[lane] = p + taken;
          gathered |= std::uint32_t{1} << lane;
          return true;
        }
      }
    }
#endif
    // Zeros in every slot at once: the slots before `first` and past the last value keep them. (A
    // loop over the slots left would become a call to memset, and a call costs the whole tile
    // loop's vector state its registers.)
    typename In::Staging staged{};
    std::size_t t = first;
    for (; t < K && p < end; ++p) {
      where[lane][t] = p;
      t += in.put(lane, p, staged, t);
    }
    filled[lane] = t;
    next[lane] = p;
    gathered |= std::uint32_t{1} << lane;
    if (t < K) In::clear(staged, t);  // an invalid point put there last
    row = In::row(staged);
    return t == K;
  }
};

// The NaN-skipping window over K blocks side by side. The window of the last n valid values is
// a fixed window of n over the sequence of valid values, so each lane's valid values are taken
// in order, K at a time (a tile), and go through the window arithmetic slot by slot: the j-th
// valid value enters, the (j − n)-th leaves, and the result counts min(j + 1, n) values, the same
// operations in the same order as skip_nan_window. The results go back to the positions of
// their values, NaN everywhere else; under the strict flag a result stays only where the last n
// positions are all valid, which the write-back tells from the run of valid positions.
template <class L, class In, class T, class Rule>
void skip_nan_window_lanes(T* const* r, const In& in, std::size_t len, Rule& rule, Range range, std::uint64_t n,
                           bool strict) noexcept {
  constexpr std::size_t K = L::width;
  using Value = typename L::Value;
  using Row = typename In::Row;
  using Int = typename L::Int;
  const std::size_t s = range.s, e = range.e;
  fill_outside_lanes(r, K, len, range);
  if (s >= e) return;
  ValidStream<L, In> entering(in, s, e), leaving(in, s, e);
  std::size_t written[K];   // per lane: the first position of the range not yet written
  std::size_t run[K] = {};  // per lane: valid positions in a row just before written[lane]
  for (std::size_t lane = 0; lane < K; ++lane) written[lane] = s;
  const Value nan = L::splat(kNaN<T>);
  const Value full_count = L::splat(static_cast<T>(n));
  Row own_tile[K], spare[K];
  Value out[K];
  RecentSlots<Row, K> recent(0);
  const Rule empty = rule;  // as built, before anything entered
  // The ring of recent slots serves the leaving values wherever it holds a whole window; the
  // choice is made once, so that the tile and the leaving rows are plain arrays in the loop.
  auto tiles = [&]<bool FromRecent>() MORVANE_INLINE_LAMBDA {
    for (std::size_t j = 0; entering.more(); j += K) {
      Row* const tile = FromRecent ? recent.tile_at(j) : own_tile;
      bool whole = entering.read(tile, 0);
      // Slot t takes the (j + t − n)-th valid value out when j + t >= n. (A lane whose values have
      // run out holds zeros in their place: it has no result left to write.)
      const std::size_t first_leaving = j >= n ? 0 : std::min<std::uint64_t>(n - j, K);
      const Row* gone = spare;
      if constexpr (FromRecent) {
        gone = recent.run_at(j - n, first_leaving, K, spare);
      } else if (first_leaving < K) {
        whole &= leaving.read(spare, first_leaving);
      }
      auto window_count = [&](std::size_t t) {
        return j + t + 1 >= n ? full_count : L::splat(static_cast<T>(j + t + 1));
      };
      // As in the fixed window: only a state that holds a non-finite value at the tile's start, or a
      // window shorter than a tile with such a value entering in it, needs its leaving points
      // checked. (Slots hold valid values, or the zeros of a lane that has run out.)
      const bool careful = first_leaving < K &&
                           (state_nonfinite<L>(rule) || (n < K && entering_nonfinite<L, In>(tile, K)));
      if (whole && !careful) {
        for (std::size_t t = 0; t < K; ++t) {
          In::enter(rule, tile[t], L::all_set());
          if (t >= first_leaving) In::leave(rule, gone[t], L::all_set());
          out[t] = In::value(rule, window_count(t), tile[t]);
        }
      } else {
        // Slot t of a lane holds a value when t is below the lane's filled count.
        typename L::Mask entering_filled{}, leaving_filled{};
        for (std::size_t lane = 0; lane < K; ++lane) {
          entering_filled[lane] = whole || !(entering.gathered >> lane & 1) ? K : static_cast<Int>(entering.filled[lane]);
          leaving_filled[lane] = first_leaving >= K                                       ? 0
                                 : whole || FromRecent || !(leaving.gathered >> lane & 1) ? K
                                                                                          : static_cast<Int>(leaving.filled[lane]);
        }
        for (std::size_t t = 0; t < K; ++t) {
          const Int slot = static_cast<Int>(t);
          const typename L::Mask entered = L::positive(entering_filled - slot);
          In::enter(rule, tile[t], entered);
          if (t >= first_leaving) {
            const typename L::Mask left = L::positive(leaving_filled - slot);
            In::leave(rule, gone[t], left);
            // A lane whose leaving value took a non-finite member out makes its state anew from the
            // n valid values its window now holds, the newest at the entering slot.
            const typename L::Mask poisoned =
                careful ? L::both(L::both(entered, left), In::nonfinite(gone[t])) : typename L::Mask{};
            if (L::any(poisoned)) {
              for (std::size_t lane = 0; lane < K; ++lane) {
                if (!poisoned[lane]) continue;
                const std::size_t last =
                    entering.gathered >> lane & 1 ? entering.where[lane][t] : entering.start[lane] + t;
                std::size_t first = last + 1;  // a window of no values holds nothing
                std::uint64_t held = 0;
                for (std::size_t p = last + 1; held < n && p-- > s;) {
                  if (!in.valid_at(lane, p)) continue;
                  first = p;
                  ++held;
                }
                rule = rebuilt_lane<L>(rule, empty, in, lane, first, last, true);
              }
            }
          }
          out[t] = In::value(rule, window_count(t), tile[t]);
        }
      }
      L::transpose(out);
      // A lane that was not gathered has K consecutive valid values from start[lane], which is
      // where the last tile stopped writing.
      for (std::size_t lane = 0; lane < K; ++lane) {
        if (entering.gathered >> lane & 1) continue;
        const std::size_t p = entering.start[lane];
        Value result = out[lane];
        if (strict) {
          // Slots before `short_of` lack a full run of n valid positions.
          const std::uint64_t short_of = n > run[lane] ? n - run[lane] - 1 : 0;
          result = short_of == 0 ? result : short_of >= K ? nan : L::select(L::first(short_of), nan, result);
          run[lane] += K;
        }
        L::store(r[lane] + p, result);
        written[lane] = p + K;
      }
      for (std::uint32_t lanes = entering.gathered; lanes != 0; lanes &= lanes - 1) {
        const std::size_t lane = static_cast<std::size_t>(__builtin_ctz(lanes));
        T* row = r[lane];
        T staged[K];
        L::store(staged, out[lane]);
        for (std::size_t t = 0; t < entering.filled[lane]; ++t) {
          const std::size_t p = entering.where[lane][t];
          if (p != written[lane]) {
            std::fill(row + written[lane], row + p, kNaN<T>);
            run[lane] = 0;
          }
          ++run[lane];
          row[p] = strict && run[lane] < n ? kNaN<T> : staged[t];
          written[lane] = p + 1;
        }
      }
    }
  };
  if (recent.holds(n)) {
    tiles.template operator()<true>();
  } else {
    tiles.template operator()<false>();
  }
  for (std::size_t lane = 0; lane < K; ++lane) std::fill(r[lane] + written[lane], r[lane] + e, kNaN<T>);
}

// A float series as rows of the element type, a boolean one position by position as a mask.
template <class L, class E>
inline auto row_reader(const E* const* rows) noexcept {
  if constexpr (std::is_same_v<E, std::uint8_t>) return ConditionRows<L>{rows};
  else return Rows<L, const E>{rows};
}

// K blocks side by side under one window: a function of its own for each, so that the compiler
// weighs each driver alone (flattened together, clang kept less of the NaN-skipping one's state
// in registers).
template <bool SkipNan, class L, class T, template <class> class Rule, class Params, class... E>
[[gnu::flatten]] void lanes_under(T* const* r, std::size_t len, Range range, std::uint64_t n, bool /*skip_nan*/,
                                 bool strict, std::uint64_t min_count, const Params& params,
                                 const E* const*... x) noexcept {
  Rule<L> rule = std::make_from_tuple<Rule<L>>(params);
  const PointInput<L, Rule, E...> in{{x...}};
  if constexpr (SkipNan) {
    skip_nan_window_lanes<L>(r, in, len, rule, range, n, strict);
  } else {
    fixed_window_lanes<L>(r, in, len, rule, range, n, strict, std::min<std::uint64_t>(min_count, len + 1));
  }
}

// K blocks side by side under either window.
template <class L, class T, template <class> class Rule, class Params, class... E>
void window_lanes(T* const* r, std::size_t len, Range range, std::uint64_t n, bool skip_nan, bool strict,
                  std::uint64_t min_count, const Params& params, const E* const*... x) noexcept {
  auto body = skip_nan ? lanes_under<true, L, T, Rule, Params, E...> : lanes_under<false, L, T, Rule, Params, E...>;
  body(r, len, range, n, skip_nan, strict, min_count, params, x...);
}

// A rolling kernel over its series under the context's flags: blocks of the same length side by
// side where the processor has wide vectors, any other block alone.
template <template <class> class Rule, class T, class... E, class... Args>
void run_window_kernel(const Context& ctx, std::span<T> r, Inputs<E...> series, std::uint64_t n,
                       const Args&... args) noexcept {
  using One = Lanes<T, 1>;
  using Params = std::tuple<const Args&...>;
  const Params params{args...};
  const bool skip_nan = ctx.skip_nan();
  // The positions window: min_count > 0, and then no strict test.
  const std::uint64_t min_count = takes_positions_window<Rule<One>> ? positions_min_count(ctx, n) : 0;
  const bool strict = min_count == 0 && (ctx.strict() || (!skip_nan && whole_windows_only<Rule<One>>));
  auto alone = [&](std::size_t lanes, std::size_t len, T* const* rb, const E* const*... xb) {
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      Rule<One> rule = std::make_from_tuple<Rule<One>>(params);
      const Range range(ctx, len);
      if (skip_nan) {
        skip_nan_window(std::span<T>(rb[lane], len), points_at<T>(std::span<const E>(xb[lane], len)...), rule, range,
                        n, strict);
      } else {
        fixed_window<One>(Rows<One, T>{rb + lane}, points(row_reader<One>(xb + lane)...), len, rule, range, n, strict,
                          min_count);
      }
    }
  };
  auto side_by_side = [&]<class L>(L, auto body) {
    std::apply([&](std::span<const E>... x) {
      run_block_lanes<L::width>(ctx, [&](std::size_t lanes, std::size_t len, T* const* rb, const E* const*... xb) {
        if (lanes == 1) return alone(lanes, len, rb, xb...);
        body(rb, len, Range(ctx, len), n, skip_nan, strict, min_count, params, xb...);
      }, r, x...);
    }, series.series);
  };
  // The NaN-skipping window reads and writes each lane from where its valid values have got to,
  // across cache lines once a lane has met a NaN, a cost 512-bit rows pay on every row: it
  // measures as fast or faster in 256-bit lanes. The fixed window measures faster in 512-bit ones
  // over one series; over several, 8 or 16 lanes of each and the output are more streams at once
  // than the memory serves well, and 256-bit lanes measure 0.65 to 0.95 of their time.
  using Wide = Lanes<T, kVectorBytes / sizeof(T)>;
  using Narrow = Lanes<T, kNarrowVectorBytes / sizeof(T)>;
  if constexpr (sizeof...(E) == 1) {
    if (!skip_nan) return side_by_side(Wide{}, lanes_under<false, Wide, T, Rule, Params, E...>);
  }
  if (skip_nan) return side_by_side(Narrow{}, lanes_under<true, Narrow, T, Rule, Params, E...>);
  side_by_side(Narrow{}, lanes_under<false, Narrow, T, Rule, Params, E...>);
}

// The one-series case.
template <template <class> class Rule, class T, class... Args>
void run_window_kernel(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n,
                       const Args&... args) noexcept {
  run_window_kernel<Rule>(ctx, r, inputs(x), n, args...);
}

}  // namespace morvane::algo::MORVANE_ISA
