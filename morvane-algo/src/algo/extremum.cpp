// Highest and lowest values of a trailing window, and the bars since them.

#include <algorithm>

#include "extremum.hpp"
#include "frame.hpp"
#include "morvane/algo/kernels.hpp"
#include "scratch.hpp"
#include "tiles.hpp"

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
  // The positions window and the bars keep the runs of one block; the plain fixed window's
  // values take those of the lanes in one lane, which keep their state in registers (measured:
  // faster for the values, slower for the bars).
  if (min_count != 0) {
    RunExtremes<T, Replaces> extreme(x.data(), origin, e, n, tail_value.get(),
                                     R == Report::bars ? tail_pos.get() : nullptr);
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
  if constexpr (R == Report::bars) {
    RunExtremes<T, Replaces> extreme(x.data(), origin, e, n, tail_value.get(), tail_pos.get());
    for (std::size_t i = origin; i < e; ++i) {
      if (!is_valid(x[i])) nan_end = i + 1;
      std::size_t p;
      extreme.step(i, n, p);
      if (i < s) continue;
      const std::size_t w = i + 1 > n ? i + 1 - n : 0;
      const bool emit = is_valid(x[i]) && nan_end <= w && !(strict && i + 1 < n);
      r[i] = emit ? static_cast<T>(i - p) : kNaN<T>;
    }
  } else {
    using One = Lanes<T, 1>;
    lane_run_extremes<One, Replaces, SlotPositions::none>(
        e - origin, n, tail_value.get(), nullptr,
        [&](std::size_t k, T& v, typename One::Count&) MORVANE_INLINE_LAMBDA {
          const std::size_t i = origin + k;
          const T value = x[i];
          nan_end = is_valid(value) ? nan_end : i + 1;
          v = is_valid(value) ? value : Replaces::template worst<T>;
        },
        [&](std::size_t k, T best, typename One::Count) MORVANE_INLINE_LAMBDA {
          const std::size_t i = origin + k;
          if (i < s) return;
          const std::size_t w = i + 1 > n ? i + 1 - n : 0;
          const bool emit = is_valid(x[i]) && nan_end <= w && !(strict && i + 1 < n);
          r[i] = emit ? best : kNaN<T>;
        });
  }
}

// NaN-skipping window: the at most n latest valid values since the range start, which are the
// fixed window of n over the valid values alone: the runs go over the valid values in order,
// NaN positions taking NaN on the way.
template <class Replaces, Report R, class T>
void skipping_extreme(std::span<T> r, std::span<const T> x, Range range, std::uint64_t n, bool strict) noexcept {
  using One = Lanes<T, 1>;
  constexpr bool bars = R == Report::bars;
  const std::size_t s = range.s, e = range.e;
  std::size_t held = 0;
  for (std::size_t i = s; i < e; ++i) held += is_valid(x[i]) ? 1 : 0;
  const std::size_t room = std::min<std::uint64_t>(n, held);
  Scratch<T> values(room);
  Scratch<typename One::Count> positions(bars ? room : 0);
  if (!values || !positions) {
    fill(r, s, e, kNaN<T>);
    return;
  }
  std::size_t i = s;           // the position of the current slot
  std::size_t clean_from = s;  // one past the latest NaN
  lane_run_extremes<One, Replaces, bars ? SlotPositions::given : SlotPositions::none>(
      held, n, values.get(), positions.get(),
      [&](std::size_t, T& v, typename One::Count& at) MORVANE_INLINE_LAMBDA {
        while (!is_valid(x[i])) {
          r[i] = kNaN<T>;
          clean_from = ++i;
        }
        v = x[i];
        at = i;
      },
      [&](std::size_t, T best, typename One::Count at) MORVANE_INLINE_LAMBDA {
        // Under the strict flag a result needs the n positions up to it all valid.
        const bool emit = !strict || i + 1 - clean_from >= n;
        T out;
        if constexpr (bars) {
          out = static_cast<T>(i - at);
        } else {
          out = best;
        }
        r[i] = emit ? out : kNaN<T>;
        ++i;
      });
  fill(r, i, e, kNaN<T>);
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
  skipping_extreme<Replaces, R>(r, x, range, n, ctx.strict());
}

// ---------------------------------------------------------------------------------------------
// Blocks side by side: K blocks of one length advance together, a position of every block one
// vector, each lane keeping its own extremes and ties exactly as its block does alone.

template <class L>
using Positions = typename L::Count;

// How many blocks go side by side: the widest vector, but for floats under the fixed window,
// where 16 lanes measured 1.4 to 1.7x the time of 8. Doubles in 8 lanes, against 4: the fixed
// window 0.92–0.98x the time under GCC and 0.74–0.81x under clang; the NaN-skipping window
// 0.96–1.0x under GCC and 0.90–0.93x under clang.
template <class T>
inline constexpr std::size_t kSkippingLanes = kVectorBytes / sizeof(T);
template <class T>
inline constexpr std::size_t kFixedLanes = sizeof(T) == 8 ? kVectorBytes / sizeof(T) : kLaneCount<T>;

// The fixed window: the runs over positions origin … e − 1 of every lane, a NaN position
// carrying the worst value and keeping the lane's output NaN until it has left the window. The
// positions window (min_count ≥ 1, values only: their positions take the scalar rule of
// fixed_extreme) writes instead wherever the window holds min_count valid values; the worst
// value never beats a valid one, and where every valid value is the worst one the NaN's value is
// the same. Out of line: inlined into the driver's task, as clang does, its state went to the
// stack more often (1.03 to 1.07x the time under clang; GCC leaves it out of line itself).
template <class L, class Replaces, Report R>
[[gnu::noinline]] void fixed_extreme_side_by_side(typename L::Element* const* rb, const typename L::Element* const* xb,
                                                  Range range, std::uint64_t n, bool strict,
                                                  std::uint64_t min_count) noexcept {
  using T = typename L::Element;
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  using Count = Positions<L>;
  constexpr std::size_t K = L::width;
  constexpr bool bars = R == Report::bars;
  const std::size_t s = range.s, e = range.e;
  const std::size_t origin = s + 1 > n ? s + 1 - n : 0;
  const std::size_t count = e - origin;
  const std::size_t room = std::min<std::uint64_t>(n, count);
  Scratch<Value> values(room);
  Scratch<Count> positions(bars ? room : 0);
  if (!values || !positions) {
    for (std::size_t lane = 0; lane < K; ++lane) std::fill(rb[lane] + s, rb[lane] + e, kNaN<T>);
    return;
  }
  TiledReader<L, const T> reader{xb, e};
  // Tiles are written whole: the positions of the first tile before s take their NaN again.
  TiledWriter<L, T> writer{rb, e, s / K * K};
  for (std::size_t i = s / K * K; i < s; ++i) writer.store(i, L::splat(kNaN<T>));
  const Value worst = L::splat(Replaces::template worst<T>);
  Count nan_end{};  // one past each lane's latest NaN
  Mask valid{};
  TiledReader<L, const T> leaving{xb, e};  // position i − n, once the window has left it
  Count held{};                           // valid values in each lane's window
  // A block is shorter than 2^31 positions here, so a reachable count fits the lanes' integers.
  const bool reachable = min_count <= e;
  // The positions window or the plain one, chosen once: clang keeps one loop for both otherwise,
  // and its state in memory.
  auto runs = [&]<bool Counted>() MORVANE_INLINE_LAMBDA {
    lane_run_extremes<L, Replaces, bars ? SlotPositions::consecutive : SlotPositions::none>(
        count, n, values.get(), positions.get(),
        [&](std::size_t k, Value& v, Count&) MORVANE_INLINE_LAMBDA {
          const std::size_t i = origin + k;
          const Value x = reader.load(i);
          valid = L::valid(x);
          v = L::select(valid, x, worst);
          if constexpr (Counted) {
            held = held + L::ones(valid);
            if (i >= origin + n) held = held - L::ones(L::valid(leaving.load(i - n)));
          } else {
            nan_end = (nan_end & valid) | (L::count(i + 1) & ~valid);
          }
        },
        [&](std::size_t k, Value best, Count at) MORVANE_INLINE_LAMBDA {
          const std::size_t i = origin + k;
          if (i < s) return;
          Mask emit;
          if constexpr (Counted) {
            emit = reachable ? L::at_least(held, min_count) : Mask{};
          } else {
            const std::size_t w = i + 1 > n ? i + 1 - n : 0;
            emit = L::but_not(valid, L::positive(nan_end - L::count(w)));
            if (strict && i + 1 < n) emit = Mask{};
          }
          Value out;
          if constexpr (bars) {
            out = L::to_value(L::count(i) - at);
          } else {
            out = best;
          }
          writer.store(i, L::select(emit, out, L::splat(kNaN<T>)));
        },
        origin);
  };
  if (min_count != 0) {
    runs.template operator()<true>();
  } else {
    runs.template operator()<false>();
  }
  writer.finish();
}

// A lane's valid values (and their positions, where `at` is not null) among positions from …
// to − 1, gathered in order at the front of `values`; returns how many. Both rows have
// kGatherSlack slots past to − from: a vector of the widest lanes is written whole.
inline constexpr std::size_t kGatherSlack = 64;

template <class T, class Int>
std::size_t gather_valid(const T* x, std::size_t from, std::size_t to, T* values, Int* at) noexcept {
  std::size_t m = 0, i = from;
#if MORVANE_WIDE_LANES
  static_assert(sizeof(Int) == sizeof(T));
  if constexpr (sizeof(T) == 4) {
    const __m512i step = _mm512_set1_epi32(16);
    __m512i index = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(from)),
                                     _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    for (; i < to; i += 16) {
      const __mmask16 inside = to - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (to - i)) - 1);
      const __m512 v = _mm512_maskz_loadu_ps(inside, x + i);
      const __mmask16 ok = _mm512_cmp_ps_mask(v, v, _CMP_ORD_Q) & inside;
      _mm512_storeu_ps(values + m, _mm512_maskz_compress_ps(ok, v));
      if (at != nullptr) _mm512_storeu_si512(at + m, _mm512_maskz_compress_epi32(ok, index));
      index = _mm512_add_epi32(index, step);
      m += static_cast<std::size_t>(__builtin_popcount(ok));
    }
  } else {
    const __m512i step = _mm512_set1_epi64(8);
    __m512i index = _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(from)),
                                     _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
    for (; i < to; i += 8) {
      const __mmask8 inside = to - i >= 8 ? __mmask8(0xff) : __mmask8((1u << (to - i)) - 1);
      const __m512d v = _mm512_maskz_loadu_pd(inside, x + i);
      const __mmask8 ok = _mm512_cmp_pd_mask(v, v, _CMP_ORD_Q) & inside;
      _mm512_storeu_pd(values + m, _mm512_maskz_compress_pd(ok, v));
      if (at != nullptr) _mm512_storeu_si512(at + m, _mm512_maskz_compress_epi64(ok, index));
      index = _mm512_add_epi64(index, step);
      m += static_cast<std::size_t>(__builtin_popcount(ok));
    }
  }
#else
  for (; i < to; ++i) {
    const T v = x[i];
    values[m] = v;
    if (at != nullptr) at[m] = static_cast<Int>(i);
    m += is_valid(v) ? 1 : 0;
  }
#endif
  return m;
}

// The way back: r[i] for the positions from … to − 1, each valid one taking the next of
// `extremes` in order and each NaN one NaN. `extremes` has kGatherSlack slots past its values.
template <class T>
void spread_valid(const T* x, const T* extremes, T* r, std::size_t from, std::size_t to) noexcept {
  std::size_t k = 0, i = from;
#if MORVANE_WIDE_LANES
  if constexpr (sizeof(T) == 4) {
    const __m512 nan = _mm512_set1_ps(kNaN<float>);
    for (; i < to; i += 16) {
      const __mmask16 inside = to - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (to - i)) - 1);
      const __m512 v = _mm512_maskz_loadu_ps(inside, x + i);
      const __mmask16 ok = _mm512_cmp_ps_mask(v, v, _CMP_ORD_Q);
      _mm512_mask_storeu_ps(r + i, inside, _mm512_mask_expand_ps(nan, ok, _mm512_loadu_ps(extremes + k)));
      k += static_cast<std::size_t>(__builtin_popcount(ok & inside));
    }
  } else {
    const __m512d nan = _mm512_set1_pd(kNaN<double>);
    for (; i < to; i += 8) {
      const __mmask8 inside = to - i >= 8 ? __mmask8(0xff) : __mmask8((1u << (to - i)) - 1);
      const __m512d v = _mm512_maskz_loadu_pd(inside, x + i);
      const __mmask8 ok = _mm512_cmp_pd_mask(v, v, _CMP_ORD_Q);
      _mm512_mask_storeu_pd(r + i, inside, _mm512_mask_expand_pd(nan, ok, _mm512_loadu_pd(extremes + k)));
      k += static_cast<std::size_t>(__builtin_popcount(ok & inside));
    }
  }
#else
  for (; i < to; ++i) {
    const bool valid = is_valid(x[i]);
    r[i] = valid ? extremes[k] : kNaN<T>;
    k += valid ? 1 : 0;
  }
#endif
}

// Under the strict flag: as spread_valid, but a result needs the n positions up to it all valid.
template <class T>
void spread_full_windows(const T* x, const T* extremes, T* r, std::size_t from, std::size_t to,
                         std::uint64_t n) noexcept {
  std::size_t k = 0, valid_run = 0;
  for (std::size_t i = from; i < to; ++i) {
    const bool valid = is_valid(x[i]);
    valid_run = valid ? valid_run + 1 : 0;
    r[i] = valid && valid_run >= n ? extremes[k] : kNaN<T>;
    k += valid ? 1 : 0;
  }
}

// The NaN-skipping window over the valid values: the last n valid values of a lane are a fixed
// window of n over the lane's valid values alone. Each lane's valid values (and, for the bars,
// their positions) are gathered at the front of a row of its own, the runs go over those rows
// side by side, and the extremes return to the valid positions; NaN positions stay NaN.
template <class L, class Replaces, Report R>
void skipping_extreme_side_by_side(typename L::Element* const* rb, const typename L::Element* const* xb,
                                   Range range, std::uint64_t n, bool strict) noexcept {
  using T = typename L::Element;
  using Int = typename L::Int;
  using Value = typename L::Value;
  using Count = Positions<L>;
  using PositionLanes = Lanes<Int, L::width>;
  constexpr std::size_t K = L::width;
  constexpr bool bars = R == Report::bars;
  const std::size_t s = range.s, e = range.e;
  const std::size_t stride = e - s + kGatherSlack;
  const std::size_t room = std::min<std::uint64_t>(n, e - s);
  Scratch<T> compact(K * stride);
  Scratch<Int> compact_at(bars ? K * stride : 0);
  Scratch<Value> values(room);
  Scratch<Count> positions(bars ? room : 0);
  if (!compact || !compact_at || !values || !positions) {
    for (std::size_t lane = 0; lane < K; ++lane) std::fill(rb[lane] + s, rb[lane] + e, kNaN<T>);
    return;
  }
  T* rows[K];
  const Int* at_rows[K];
  std::size_t held[K];   // valid values of each lane
  std::size_t most = 0;  // and the most of them
  for (std::size_t lane = 0; lane < K; ++lane) {
    rows[lane] = compact.get() + lane * stride;
    Int* at_of = bars ? compact_at.get() + lane * stride : nullptr;
    at_rows[lane] = bars ? at_of : compact_at.get();
    held[lane] = gather_valid(xb[lane], s, e, rows[lane], at_of);
    most = std::max(most, held[lane]);
  }
  // The shorter lanes run on over values that change nothing before them and go nowhere.
  for (std::size_t lane = 0; lane < K; ++lane) {
    const std::size_t m = held[lane];
    std::fill(rows[lane] + m, rows[lane] + most + 1, Replaces::template worst<T>);
    if constexpr (bars) std::fill(compact_at.get() + lane * stride + m, compact_at.get() + lane * stride + most + 1, Int{0});
  }
  // A slot is read before its extreme is written over it, a whole tile behind the reader.
  TiledReader<L, const T> reader{rows, most};
  TiledReader<PositionLanes, const Int> at_reader{at_rows, most};
  TiledWriter<L, T> writer{rows, most, 0};
  Count current{};
  lane_run_extremes<L, Replaces, bars ? SlotPositions::given : SlotPositions::none>(
      most, n, values.get(), positions.get(),
      [&](std::size_t k, Value& v, Count& at) MORVANE_INLINE_LAMBDA {
        v = reader.load(k);
        if constexpr (bars) at = current = at_reader.load(k);
      },
      [&](std::size_t k, Value best, Count at) MORVANE_INLINE_LAMBDA {
        if constexpr (bars) {
          writer.store(k, L::to_value(current - at));
        } else {
          writer.store(k, best);
        }
      });
  writer.finish();
  for (std::size_t lane = 0; lane < K; ++lane) {
    if (strict) {
      spread_full_windows(xb[lane], rows[lane], rb[lane], s, e, n);
    } else {
      spread_valid(xb[lane], rows[lane], rb[lane], s, e);
    }
  }
}

// The one kernel behind hhv, llv, hhvbars and llvbars.
template <class Replaces, Report R, class T>
Status run_extremum(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  // The running extreme and the positions window's bars go one block at a time.
  const std::uint64_t min_count = positions_min_count(ctx, periods);
  const bool side_by_side = periods != 0 && (min_count == 0 || R == Report::value);
  auto blocks = [&]<class Side>(Side) {
    run_block_lanes<Side::width>(ctx, [&](std::size_t lanes, std::size_t len, T* const* rb, const T* const* xb) {
      if (lanes == 1 || !side_by_side) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
          extremum_block<Replaces, R>(ctx, std::span<T>(rb[lane], len), std::span<const T>(xb[lane], len), periods);
        }
        return;
      }
      const Range range(ctx, len);
      for (std::size_t lane = 0; lane < lanes; ++lane) fill_outside(std::span<T>(rb[lane], len), range);
      if (range.empty()) return;
      if (ctx.skip_nan()) {
        skipping_extreme_side_by_side<Side, Replaces, R>(rb, xb, range, periods, ctx.strict());
      } else {
        fixed_extreme_side_by_side<Side, Replaces, R>(rb, xb, range, periods, ctx.strict(), min_count);
      }
    }, r, input);
  };
  if (ctx.skip_nan()) {
    blocks(Lanes<T, kSkippingLanes<T>>{});
  } else {
    blocks(Lanes<T, kFixedLanes<T>>{});
  }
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
