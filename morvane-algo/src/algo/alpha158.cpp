// Fused kernels of qlib's Alpha158 factor set (the module _factors): several features of one
// security's series in one pass, so that the package's factors.alpha158 needs no chains of
// temporaries between the rolling statistics, and several securities side by side, one per
// vector lane, each with the arithmetic it has alone.
//
// Each kernel writes k results stacked in r: result j of the element at position p of the input
// is r[j * len + p], len the inputs' length. The inputs hold ctx.groups securities one after the
// other (0 counts as 1), as for the rolling functions; every position is computed, whatever
// ctx.start and ctx.end, and no flag is read.
//
// Windows are pandas' rolling(n, min_periods=1): the last n positions with their NaN left out,
// a result wherever one of them holds a value. Where a result counts positions (the days of a
// window, the day of its highest value), a window reaching before the series' first valid value
// starts there: qlib's series of a security begins on its listing day. Sums over a window are
// kept in double, for float inputs too, entering and leaving as the window slides.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "extremum.hpp"
#include "frame.hpp"
#include "morvane/algo/kernels.hpp"
#include "scratch.hpp"
#include "sorted_window.hpp"
#include "tiles.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// qlib's constant against a zero denominator, as its expressions write it.
inline constexpr double kEps = 1e-12;

// NumPy's maximum and minimum: NaN wins.
template <class T>
inline T nan_max(T a, T b) noexcept {
  return a != a ? a : (b != b ? b : (a > b ? a : b));
}
template <class T>
inline T nan_min(T a, T b) noexcept {
  return a != a ? a : (b != b ? b : (a < b ? a : b));
}

// What a window holds: finite values. pandas' rolling windows read an infinity as NaN (a ratio
// over a day of zero volume is one), and qlib's rolling features with them.
template <class T>
inline bool held(T x) noexcept {
  return std::isfinite(x);
}

template <class T>
std::size_t first_valid(const T* x, std::size_t len) noexcept {
  std::size_t i = 0;
  while (i < len && !held(x[i])) ++i;
  return i;
}

// Runs body(offset, len) for every security's block, in parallel, as run_blocks does.
template <class Body>
void for_each_block(const Context& ctx, std::size_t total, Body&& body) noexcept {
  const BlockLayout layout(ctx, total);
  if (layout.blocks == 0) return;
  const std::size_t len = layout.block_len;
  const std::size_t per_task = std::max<std::size_t>(1, (kTaskElements + len - 1) / len);
  const std::size_t tasks = (layout.blocks + per_task - 1) / per_task;
  parallel_for(tasks, [&](std::size_t t) {
    const std::size_t last = std::min(layout.blocks, (t + 1) * per_task);
    for (std::size_t b = t * per_task; b < last; ++b) body(b * len, std::min(len, total - b * len));
  });
}

Status check_stacked(std::size_t r_len, std::size_t len, std::size_t results) noexcept {
  return r_len == results * len ? kOk : Status::length_mismatch(r_len, results * len);
}

// ------------------------------------------------------------------ securities side by side

// Position k of K securities side by side, one vector of T (K = 1: one security, a T).
template <std::size_t K, class T>
struct LaneReader {
  TiledReader<Lanes<T, K>, const T> tiles;
  typename Lanes<T, K>::Value load(std::size_t k) noexcept { return tiles.load(k); }
};
template <class T>
struct LaneReader<1, T> {
  const T* const* rows;
  std::size_t len;
  T load(std::size_t k) const noexcept { return rows[0][k]; }
};

// Lanes of any element type converted to lanes of double, each exactly where it fits (K = 1: a
// plain conversion).
template <std::size_t K, class V>
typename Lanes<double, K>::Value widen(V v) noexcept {
  if constexpr (K == 1) {
    return static_cast<double>(v);
  } else {
    return __builtin_convertvector(v, typename Lanes<double, K>::Value);
  }
}

// Position k of K securities side by side, widened to lanes of double.
template <std::size_t K, class T>
struct WideReader {
  LaneReader<K, T> lanes;
  typename Lanes<double, K>::Value load(std::size_t k) noexcept { return widen<K>(lanes.load(k)); }
};

// The writing counterpart: lanes of double narrowed to T, positions in order, then finish().
template <std::size_t K, class T>
struct NarrowWriter {
  TiledWriter<Lanes<T, K>, T> tiles;
  void store(std::size_t k, typename Lanes<double, K>::Value v) noexcept {
    tiles.store(k, __builtin_convertvector(v, typename Lanes<T, K>::Value));
  }
  void finish() noexcept { tiles.finish(); }
};
template <class T>
struct NarrowWriter<1, T> {
  T* const* rows;
  std::size_t len;
  void store(std::size_t k, double v) const noexcept { rows[0][k] = static_cast<T>(v); }
  void finish() const noexcept {}
};

// Writers of the N results stacked at r, `stride` apart.
template <std::size_t N, std::size_t K, class T>
std::array<NarrowWriter<K, T>, N> result_writers(T* const* r, std::size_t stride, std::size_t len) noexcept {
  return [&]<std::size_t... J>(std::index_sequence<J...>) {
    return std::array<NarrowWriter<K, T>, N>{{{r + J * stride, len}...}};
  }(std::make_index_sequence<N>{});
}

// f(lane) in every lane.
template <class L, class F>
typename L::Value each_lane(F&& f) noexcept {
  if constexpr (L::width == 1) {
    return f(0);
  } else {
    typename L::Value v{};
    for (std::size_t lane = 0; lane < L::width; ++lane) v[lane] = f(lane);
    return v;
  }
}

// How many securities the kernels take side by side.
template <class T>
inline constexpr std::size_t kSumLanes = kLaneCount<double>;

// The number of securities a kernel call takes, known when it compiles.
template <std::size_t K>
using LaneCount = std::integral_constant<std::size_t, K>;

// Runs kernel(LaneCount<K>, len, results, stride, rows of each input…) in parallel for
// K = kSumLanes securities at a time, or K = 1 where fewer are left: result j of lane l's block
// starts at results[j * stride + l], in r, which stacks `count` results of the inputs' length (at
// most 6).
template <class T, class Kernel, class... In>
void for_each_lane_group(const Context& ctx, std::span<T> r, std::size_t count, Kernel&& kernel,
                         std::span<const T> first, In... rest) noexcept {
  constexpr std::size_t K = kSumLanes<T>;
  const std::size_t total = first.size();
  run_block_lanes<K>(ctx, [&](std::size_t lanes, std::size_t len, const T* const* xb, auto... rows) {
    std::array<T*, 6 * K> results{};
    for (std::size_t j = 0; j < count; ++j) {
      for (std::size_t lane = 0; lane < lanes; ++lane) {
        results[j * K + lane] = r.data() + j * total + static_cast<std::size_t>(xb[lane] - first.data());
      }
    }
    if (lanes == 1) {
      kernel(LaneCount<1>{}, len, results.data(), K, xb, rows...);
    } else {
      kernel(LaneCount<K>{}, len, results.data(), K, xb, rows...);
    }
  }, first, rest...);
}

// ------------------------------------------------------------------ k-bar shapes and price ratios

template <class T>
void kbar_block(T* r, std::size_t total, const T* o, const T* h, const T* l, const T* c, const T* vw,
                std::size_t len) noexcept {
  const T eps = static_cast<T>(kEps);
  T* out[13];
  for (std::size_t j = 0; j < 13; ++j) out[j] = r + j * total;
  for (std::size_t i = 0; i < len; ++i) {
    const T oi = o[i], hi = h[i], li = l[i], ci = c[i];
    const T range = hi - li + eps;
    const T body = ci - oi;
    const T upper = hi - nan_max(oi, ci);
    const T lower = nan_min(oi, ci) - li;
    const T shift = T(2) * ci - hi - li;
    out[0][i] = body / oi;          // KMID
    out[1][i] = (hi - li) / oi;     // KLEN
    out[2][i] = body / range;       // KMID2
    out[3][i] = upper / oi;         // KUP
    out[4][i] = upper / range;      // KUP2
    out[5][i] = lower / oi;         // KLOW
    out[6][i] = lower / range;      // KLOW2
    out[7][i] = shift / oi;         // KSFT
    out[8][i] = shift / range;      // KSFT2
    out[9][i] = oi / ci;            // OPEN0
    out[10][i] = hi / ci;           // HIGH0
    out[11][i] = li / ci;           // LOW0
    out[12][i] = vw[i] / ci;        // VWAP0
  }
}

// ------------------------------------------------------------------ up and down moves

// d = x[i] - x[i - 1]. Counting features (with `counts`): the share of the window's days (from
// the first valid value on) with x above (below) the day before; a NaN on either day makes a day
// of neither kind. Sums: of max(d, 0), max(-d, 0) and |d| over the window's valid d, NaN without
// one. Where no valid d of the window differs from 0, the sums are 0 exactly (running sums could
// leave a residue there, which the 1e-12 of the denominator would magnify).
template <std::size_t K, class T>
void moves_lanes(T* const* r, std::size_t stride, const T* const* x, std::size_t len, std::uint64_t n,
                 bool counts) noexcept {
  using L = Lanes<double, K>;
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  const Value first = each_lane<L>([&](std::size_t lane) { return static_cast<double>(first_valid(x[lane], len)); });
  WideReader<K, T> in{x, len}, gone{x, len};  // entering, leaving
  auto out = result_writers<6, K>(r, stride, len);
  NarrowWriter<K, T>* sums = counts ? out.data() + 3 : out.data();  // r holds 3 results without the counts
  const Value zero = L::splat(0), one = L::splat(1), nan = L::splat(kNaN<double>), eps = L::splat(kEps);
  const Value window = L::splat(static_cast<double>(n));
  Value ups = zero, downs = zero, valid = zero, nonzero = zero;  // counts, exact in double
  Value gain = zero, loss = zero, abs_sum = zero;
  Value last = nan, last_gone = nan;  // the day before the entering and the leaving day
  // The window's running totals take a move in (sign 1) or out (sign -1): the same operations,
  // the same order, as for one security alone.
  auto slide = [&](Value d, bool entering) MORVANE_INLINE_LAMBDA {
    const Mask take = L::finite(d);
    auto add = [&](Value& total, Value amount) {
      total = L::select(take, entering ? total + amount : total - amount, total);
    };
    add(valid, one);
    add(nonzero, L::select(L::equal(d, zero), zero, one));
    add(ups, L::select(L::greater(d, zero), one, zero));
    add(downs, L::select(L::less(d, zero), one, zero));
    add(gain, L::select(L::greater(d, zero), d, zero));
    add(loss, L::select(L::less(d, zero), -d, zero));
    add(abs_sum, L::abs(d));
  };
  for (std::size_t i = 0; i < len; ++i) {
    const Value today = in.load(i);
    slide(today - last, true);
    last = today;
    if (i >= n) {
      const Value left = gone.load(i - n);
      slide(left - last_gone, false);
      last_gone = left;
    }
    const Mask flat = L::is_zero(nonzero);
    gain = L::select(flat, zero, gain);
    loss = L::select(flat, zero, loss);
    abs_sum = L::select(flat, zero, abs_sum);
    if (counts) {
      const Value position = L::splat(static_cast<double>(i));
      const Value from_first = position - first + one;
      const Value days = L::select(L::less(window, from_first), window, from_first);
      const Value up_share = ups / days, down_share = downs / days;
      const Mask listed = L::invert(L::less(position, first));
      out[0].store(i, L::select(listed, up_share, nan));
      out[1].store(i, L::select(listed, down_share, nan));
      out[2].store(i, L::select(listed, up_share - down_share, nan));
    }
    const Mask empty = L::is_zero(valid);
    const Value denominator = abs_sum + eps;
    sums[0].store(i, L::select(empty, nan, gain / denominator));
    sums[1].store(i, L::select(empty, nan, loss / denominator));
    sums[2].store(i, L::select(empty, nan, (gain - loss) / denominator));
  }
  for (std::size_t j = 0; j < (counts ? 6u : 3u); ++j) out[j].finish();
}

// ------------------------------------------------------------------ highest and lowest days

// Only a strictly higher (lower) value replaces the extreme: of equal values the earliest day
// stays, as numpy's argmax has it. A window without a finite value keeps `worst`.
struct Above {
  static constexpr bool highest = true;
  static constexpr bool later_wins_ties = false;
  static constexpr double worst = -std::numeric_limits<double>::infinity();
};
struct Below {
  static constexpr bool highest = false;
  static constexpr bool later_wins_ties = false;
  static constexpr double worst = std::numeric_limits<double>::infinity();
};

// MAX = max(high) / close, MIN = min(low) / close, RSV = (close - min) / (max - min + 1e-12);
// IMAX, IMIN: the day of the window's first highest high (lowest low), counted from 1 at the
// window's first day (a window reaching before the series' first valid value starts there), over
// n; IMXD = (IMAX - IMIN) over n, of the counts. Days without a finite value take no part.
// The highs' extremes of every window are kept first, then the lows' runs write all six.
template <std::size_t K, class T>
bool extremes_lanes(T* const* r, std::size_t stride, const T* const* h, const T* const* l, const T* const* c,
                    std::size_t len, std::uint64_t n) noexcept {
  using L = Lanes<T, K>;
  using D = Lanes<double, K>;
  using Value = typename L::Value;
  using Count = typename L::Count;
  using Wide = typename D::Value;
  const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(n, len));
  Scratch<Value> runs(room), tops(len);
  Scratch<Count> run_days(room), top_days(len);
  if (!runs || !tops || !run_days || !top_days) return false;
  // A side's slots: its finite values, `worst` in place of any other.
  LaneReader<K, T> highs{h, len}, lows{l, len};
  auto slots = [](LaneReader<K, T>& reader, double worst) {
    return [&reader, worst = L::splat(static_cast<T>(worst))](std::size_t k, Value& v, Count&) MORVANE_INLINE_LAMBDA {
      const Value x = reader.load(k);
      v = L::select(L::finite(x), x, worst);
    };
  };
  lane_run_extremes<L, Above, SlotPositions::consecutive>(
      len, n, runs.get(), run_days.get(), slots(highs, Above::worst),
      [&](std::size_t k, Value best, Count at) MORVANE_INLINE_LAMBDA {
        tops.get()[k] = best;
        top_days.get()[k] = at;
      });
  const Wide first_high = each_lane<D>([&](std::size_t lane) { return static_cast<double>(first_valid(h[lane], len)); });
  const Wide first_low = each_lane<D>([&](std::size_t lane) { return static_cast<double>(first_valid(l[lane], len)); });
  const Wide nan = D::splat(kNaN<double>), one = D::splat(1), eps = D::splat(kEps);
  const Wide periods = D::splat(static_cast<double>(n));
  WideReader<K, T> close{c, len};
  auto out = result_writers<6, K>(r, stride, len);
  // The day of the extreme at `at`, counted from the window's first day at or after the first
  // finite value; NaN where the window has none (its extreme is `worst`).
  auto day = [&](Wide extreme, Count at, Wide first, std::size_t window, double worst) MORVANE_INLINE_LAMBDA {
    const Wide from = D::select(D::less(D::splat(static_cast<double>(window)), first), first,
                                D::splat(static_cast<double>(window)));
    return D::select(D::equal(extreme, D::splat(worst)), nan, widen<K>(at) - from + one);
  };
  lane_run_extremes<L, Below, SlotPositions::consecutive>(
      len, n, runs.get(), run_days.get(), slots(lows, Below::worst),
      [&](std::size_t k, Value lowest, Count low_at) MORVANE_INLINE_LAMBDA {
        const std::size_t window = k + 1 > n ? static_cast<std::size_t>(k + 1 - n) : 0;
        const Wide ci = close.load(k);
        const Wide high_raw = widen<K>(tops.get()[k]), low_raw = widen<K>(lowest);
        const Wide top = D::select(D::equal(high_raw, D::splat(Above::worst)), nan, high_raw);
        const Wide bottom = D::select(D::equal(low_raw, D::splat(Below::worst)), nan, low_raw);
        out[0].store(k, top / ci);
        out[1].store(k, bottom / ci);
        out[2].store(k, (ci - bottom) / (top - bottom + eps));
        const Wide day_high = day(high_raw, top_days.get()[k], first_high, window, Above::worst);
        const Wide day_low = day(low_raw, low_at, first_low, window, Below::worst);
        out[3].store(k, day_high / periods);
        out[4].store(k, day_low / periods);
        out[5].store(k, (day_high - day_low) / periods);
      });
  for (auto& o : out) o.finish();
  return true;
}

// ------------------------------------------------------------------ quantiles and rank

// QTLU, QTLD: the 0.8 and 0.2 quantiles of the window's valid values (p = (m - 1) q, linear
// between the neighbouring order statistics), over close. RANK: pandas' rolling rank(pct=True)
// of the current value, ties averaged: (below + (equal + 1) / 2) / m; NaN where the current
// value is NaN. Results j of one security at r[j * stride].
template <class T>
bool order_block(T* const* r, std::size_t stride, const T* x, std::size_t len, std::uint64_t n) noexcept {
  T* upper = r[0];
  T* lower = r[stride];
  T* rank = r[2 * stride];
  auto quantile = [](const SortedWindow<T>& window, std::size_t m, double q) {
    const double pos = static_cast<double>(m - 1) * q;
    const double lo = std::floor(pos);
    const double frac = pos - lo;
    const std::size_t a = std::min(static_cast<std::size_t>(lo), m - 1);
    if (frac == 0) return double(window[a]);
    const std::size_t b = std::min(a + 1, m - 1);
    return (1.0 - frac) * double(window[a]) + frac * double(window[b]);
  };
  return slide_sorted_window(x, 0, len, n, [&](std::size_t i, const SortedWindow<T>& window,
                                                typename SortedWindow<T>::Place place) {
    const T v = x[i];
    const std::size_t m = window.size();
    if (m == 0) {
      upper[i] = lower[i] = rank[i] = kNaN<T>;
      return;
    }
    upper[i] = static_cast<T>(quantile(window, m, 0.8) / double(v));
    lower[i] = static_cast<T>(quantile(window, m, 0.2) / double(v));
    if (!is_valid(v)) {
      rank[i] = kNaN<T>;
      return;
    }
    const std::size_t equal = place.not_above - place.below;
    rank[i] = static_cast<T>((static_cast<double>(place.below) + static_cast<double>(equal + 1) * 0.5) /
                             static_cast<double>(m));
  });
}

// The longest window order_lanes takes: its work per position grows with the window, the sorted
// window's with the window's logarithm and a short shift.
inline constexpr std::uint64_t kCountedOrder = 64;

// order_block for K securities side by side over windows of at most kCountedOrder positions. No
// sorted buffer: each slot of the window (a ring of its positions) keeps its value's order among
// the window's valid values, equal values ordered by position as a stable sort has them, and
// that order moves by one where the leaving or the entering value passes it; the order
// statistics are the values whose order is the one asked for. The same values, so the same bits.
template <std::size_t K, class T>
bool order_lanes(T* const* r, std::size_t stride, const T* const* x, std::size_t len, std::uint64_t n) noexcept {
  static_assert(K > 1, "one security alone takes the sorted window");
  using L = Lanes<T, K>;
  using D = Lanes<double, K>;
  using Value = typename L::Value;
  using Count = typename L::Count;
  using Mask = typename L::Mask;
  using Wide = typename D::Value;
  const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(n, len));
  Scratch<Value> value_slots(room);
  Scratch<Count> order_slots(room);
  if (!value_slots || !order_slots) return false;
  Value* const values = value_slots.get();
  Count* const orders = order_slots.get();
  const Value nan = L::splat(kNaN<T>);
  const Count unordered = L::count(~std::size_t{0});  // a NaN's slot: no order is asked for
  std::fill(values, values + room, nan);
  std::fill(orders, orders + room, unordered);
  const Wide zero = D::splat(0), one = D::splat(1), half = D::splat(0.5), wide_nan = D::splat(kNaN<double>);
  // Where quantile q of m values lies: the order statistics `at` and `at` + 1 (wanted only when
  // the fraction is not 0) and the fraction, as the one-security rule computes them.
  struct Between {
    Count at;
    Wide frac;
  };
  auto between = [&](Wide m, double q) MORVANE_INLINE_LAMBDA -> Between {
    const Wide pos = D::select(D::is_zero(m), zero, (m - one) * D::splat(q));
    const Count at = __builtin_convertvector(pos, Count);  // ⌊pos⌋: pos is not negative
    return {at, pos - widen<K>(at)};
  };
  auto interpolate = [&](Between where, Value low, Value high) MORVANE_INLINE_LAMBDA {
    const Wide a = widen<K>(low), b = widen<K>(high);
    return D::select(D::is_zero(where.frac), a, (one - where.frac) * a + where.frac * b);
  };
  LaneReader<K, T> input{x, len};
  NarrowWriter<K, T> upper{r, len}, lower{r + stride, len}, rank{r + 2 * stride, len};
  Count m = L::count(0);
  std::size_t slot = 0;  // position i's slot, which held position i - n
  for (std::size_t i = 0; i < len; ++i) {
    const Value in = input.load(i);
    const Value out = values[slot];
    values[slot] = nan;
    orders[slot] = unordered;
    const Mask entering = L::valid(in);
    m = m + L::ones(entering) - L::ones(L::valid(out));
    const Wide m_wide = widen<K>(m);
    const Between up = between(m_wide, 0.8), down = between(m_wide, 0.2);
    const Count up_next = up.at + L::count(1), down_next = down.at + L::count(1);
    Count below = L::count(0), not_above = L::count(0);  // of the entering value, among the others
    Value up_low = nan, up_high = nan, down_low = nan, down_high = nan;
    // The leaving value is older than every other and the entering one newer: an equal value
    // moves down when the leaving one goes and stays when the entering one comes.
    auto take = [&](Value v, Count order) MORVANE_INLINE_LAMBDA {
      up_low = L::select(L::same_count(order, up.at), v, up_low);
      up_high = L::select(L::same_count(order, up_next), v, up_high);
      down_low = L::select(L::same_count(order, down.at), v, down_low);
      down_high = L::select(L::same_count(order, down_next), v, down_high);
    };
    for (std::size_t j = 0; j < room; ++j) {
      const Value w = values[j];
      const Count order = orders[j] - L::ones(L::not_above(out, w)) + L::ones(L::less(in, w));
      orders[j] = order;
      below = below + L::ones(L::less(w, in));
      not_above = not_above + L::ones(L::not_above(w, in));
      take(w, order);
    }
    values[slot] = in;
    orders[slot] = L::select_count(entering, not_above, unordered);
    take(in, orders[slot]);
    slot = slot + 1 == room ? 0 : slot + 1;

    const Wide v = widen<K>(in);
    const auto empty = D::is_zero(m_wide);
    upper.store(i, D::select(empty, wide_nan, interpolate(up, up_low, up_high) / v));
    lower.store(i, D::select(empty, wide_nan, interpolate(down, down_low, down_high) / v));
    const Wide ties_and_one = widen<K>(not_above + L::count(2) - below);  // the equal values, itself included, + 1
    rank.store(i, D::select(D::valid(v), (widen<K>(below) + ties_and_one * half) / m_wide, wide_nan));
  }
  upper.finish();
  lower.finish();
  rank.finish();
  return true;
}

// ------------------------------------------------------------------ moments of a window

// Running sums of a window's valid values, in double, entering and leaving as it slides. The
// values are taken less a reference (the series' first valid value), which keeps the sums of
// price levels small and their differences exact to more digits. An empty window starts its sums
// again from 0. As pandas does, a window whose values all equal the run of equal values that
// entered last has a standard deviation of exactly 0: running sums would leave a residue there,
// which a ratio such as WVMA (over a mean + 1e-12) would magnify without bound. K windows go side
// by side (lanes of double; one window where K is 1), each lane entering and leaving exactly as it
// would alone: a lane whose `take` is clear is left as it was.
template <class L = Lanes<double, 1>>
struct Sums {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  Value count = L::splat(0), sum = L::splat(0), squares = L::splat(0);
  Value last = L::splat(kNaN<double>);  // the value that entered last, and how many equal ones entered in a row
  Value run = L::splat(0);
  void enter(Value v, Mask take = L::all_set()) noexcept {
    count = L::select(take, count + 1.0, count);
    sum = L::select(take, sum + v, sum);
    squares = L::select(take, squares + v * v, squares);
    run = L::select(take, L::select(L::equal(v, last), run + 1.0, L::splat(1)), run);
    last = L::select(take, v, last);
  }
  void leave(Value v, Mask take = L::all_set()) noexcept {
    count = L::select(take, count - 1.0, count);
    const Mask emptied = L::both(take, L::is_zero(count));
    sum = L::select(emptied, L::splat(0), L::select(take, sum - v, sum));
    squares = L::select(emptied, L::splat(0), L::select(take, squares - v * v, squares));
  }
  // (count - 1) times the variance: the sum of squared deviations, not below 0.
  Value deviations() const noexcept {
    const Value spread = squares - sum * sum / count;
    return L::select(L::less(run, count), L::select(L::less(spread, L::splat(0)), L::splat(0), spread), L::splat(0));
  }
  // pandas' rolling std (divisor count - 1): NaN for fewer than 2 values.
  Value std_dev() const noexcept {
    return L::select(L::less(count, L::splat(2)), L::splat(kNaN<double>), L::sqrt(deviations() / (count - 1.0)));
  }
  // A window of equal values has their value as its mean, free of the residue too.
  Value mean() const noexcept {
    return L::select(L::is_zero(count), L::splat(kNaN<double>), L::select(L::less(run, count), sum / count, last));
  }
};

template <class T>
double reference_of(const T* x, std::size_t len) noexcept {
  const std::size_t first = first_valid(x, len);
  return first < len ? double(x[first]) : 0.0;
}

// qlib blanks a correlation (an R²) where a rolling standard deviation is this close to 0
// (np.isclose(std, 0, atol=2e-05)).
inline constexpr double kQuietStd = 2e-05;

// ROC = close[i - n] / close, MA = mean / close, STD = std / close, BETA = slope / close (the
// slope of close on the positions of its valid values), RSQR: the R² of that line (NaN where the
// std is within 2e-05 of 0), RESI = (close - its fitted value) / close. K securities side by
// side; result j of lane l's block starts at r[j * stride + l].
template <std::size_t K, class T>
void trend_lanes(T* const* r, std::size_t stride, const T* const* x, std::size_t len, std::uint64_t n) noexcept {
  using L = Lanes<double, K>;
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  const Value ref = each_lane<L>([&](std::size_t lane) { return reference_of(x[lane], len); });
  WideReader<K, T> in{x, len}, gone{x, len};  // entering, leaving
  NarrowWriter<K, T> roc{r, len}, ma{r + stride, len}, std_out{r + 2 * stride, len}, beta{r + 3 * stride, len},
      rsqr{r + 4 * stride, len}, resi{r + 5 * stride, len};
  const Value zero = L::splat(0), nan = L::splat(kNaN<double>), two = L::splat(2), quiet = L::splat(kQuietStd);
  Sums<L> y;
  Value t_sum = zero, t_squares = zero, ty_sum = zero;  // positions t of the valid values, and t * y
  for (std::size_t i = 0; i < len; ++i) {
    const Value c = in.load(i);
    const Mask valid = L::finite(c);
    {
      const Value v = c - ref, t = L::splat(static_cast<double>(i));
      y.enter(v, valid);
      t_sum = L::select(valid, t_sum + t, t_sum);
      t_squares = L::select(valid, t_squares + t * t, t_squares);
      ty_sum = L::select(valid, ty_sum + t * v, ty_sum);
    }
    Value before = nan;
    if (i >= n) {
      before = gone.load(i - n);
      const Mask leaving = L::finite(before);
      const Value v = before - ref, t = L::splat(static_cast<double>(i - n));
      y.leave(v, leaving);
      const Mask emptied = L::both(leaving, L::is_zero(y.count));
      t_sum = L::select(emptied, zero, L::select(leaving, t_sum - t, t_sum));
      t_squares = L::select(emptied, zero, L::select(leaving, t_squares - t * t, t_squares));
      ty_sum = L::select(emptied, zero, L::select(leaving, ty_sum - t * v, ty_sum));
    }
    roc.store(i, before / c);
    const Value m = y.count;
    ma.store(i, (ref + y.mean()) / c);
    const Value std_dev = y.std_dev();
    std_out.store(i, std_dev / c);
    // m * Σty - Σt Σy and m * Σt² - (Σt)²: exact in t (whole numbers), over m > 1 values
    const Value sxy = m * ty_sum - t_sum * y.sum;
    const Value sxx = m * t_squares - t_sum * t_sum;
    const Mask few = L::less(m, two);
    const Value slope = L::select(few, nan, sxy / sxx);
    beta.store(i, slope / c);
    const Value syy = m * y.squares - y.sum * y.sum;
    const Mask blank = L::either(few, L::either(L::less(std_dev, quiet), L::equal(std_dev, quiet)));
    rsqr.store(i, L::select(blank, nan, sxy * sxy / (sxx * syy)));
    const Value fitted = (y.sum - slope * t_sum) / m + slope * L::splat(static_cast<double>(i));
    resi.store(i, L::select(valid, (c - ref - fitted) / c, nan));
  }
  for (auto* out : {&roc, &ma, &std_out, &beta, &rsqr, &resi}) out->finish();
}

// The correlation of x and y over the window's pairs where both are valid (pandas' rolling corr:
// NaN for fewer than 2 pairs), NaN where the std of x or of y, each over its own valid values, is
// within 2e-05 of 0. K securities side by side, one per lane.
template <std::size_t K, class T>
void corr_lanes(T* const* r, std::size_t, const T* const* x, const T* const* y, std::size_t len, std::uint64_t n) noexcept {
  using L = Lanes<double, K>;
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  const Value x_ref = each_lane<L>([&](std::size_t lane) { return reference_of(x[lane], len); });
  const Value y_ref = each_lane<L>([&](std::size_t lane) { return reference_of(y[lane], len); });
  WideReader<K, T> x_in{x, len}, y_in{y, len}, x_out{x, len}, y_out{y, len};  // entering, leaving
  NarrowWriter<K, T> out{r, len};
  Sums<L> xs, ys, px, py;  // each alone, and over the pairs
  Value products = L::splat(0);
  const Value zero = L::splat(0), quiet = L::splat(kQuietStd);
  for (std::size_t i = 0; i < len; ++i) {
    {
      const Value a = x_in.load(i), b = y_in.load(i);
      const Mask xv = L::finite(a), yv = L::finite(b), pair = L::both(xv, yv);
      const Value da = a - x_ref, db = b - y_ref;
      xs.enter(da, xv);
      ys.enter(db, yv);
      px.enter(da, pair);
      py.enter(db, pair);
      products = L::select(pair, products + da * db, products);
    }
    if (i >= n) {
      const Value a = x_out.load(i - n), b = y_out.load(i - n);
      const Mask xv = L::finite(a), yv = L::finite(b), pair = L::both(xv, yv);
      const Value da = a - x_ref, db = b - y_ref;
      xs.leave(da, xv);
      ys.leave(db, yv);
      px.leave(da, pair);
      py.leave(db, pair);
      products = L::select(pair, L::select(L::is_zero(px.count), zero, products - da * db), products);
    }
    const Value m = px.count;
    const Mask written = L::both(L::but_not(L::greater(xs.std_dev(), quiet), L::less(m, L::splat(2))),
                                 L::greater(ys.std_dev(), quiet));
    const Value sxy = m * products - px.sum * py.sum;
    const Value sxx = m * px.squares - px.sum * px.sum, syy = m * py.squares - py.sum * py.sum;
    out.store(i, L::select(written, sxy / L::sqrt(sxx * syy), L::splat(kNaN<double>)));
  }
  out.finish();
}

// VMA = mean(volume) / (volume + 1e-12), VSTD = std(volume) / (volume + 1e-12), WVMA = std(w) /
// (mean(w) + 1e-12), w the weighted moves |close / close the day before - 1| * volume. K
// securities side by side; result j of lane l's block starts at r[j * stride + l].
template <std::size_t K, class T>
void volume_lanes(T* const* r, std::size_t stride, const T* const* v, const T* const* w, std::size_t len,
                  std::uint64_t n) noexcept {
  using L = Lanes<double, K>;
  using Value = typename L::Value;
  const Value v_ref = each_lane<L>([&](std::size_t lane) { return reference_of(v[lane], len); });
  WideReader<K, T> v_in{v, len}, w_in{w, len}, v_out{v, len}, w_out{w, len};  // entering, leaving
  NarrowWriter<K, T> mean_out{r, len}, std_out{r + stride, len}, weighted_out{r + 2 * stride, len};
  Sums<L> vs, ws;
  const Value eps = L::splat(kEps);
  for (std::size_t i = 0; i < len; ++i) {
    const Value volume = v_in.load(i), weighted = w_in.load(i);
    vs.enter(volume - v_ref, L::finite(volume));
    ws.enter(weighted, L::finite(weighted));
    if (i >= n) {
      const Value gone = v_out.load(i - n), weighted_gone = w_out.load(i - n);
      vs.leave(gone - v_ref, L::finite(gone));
      ws.leave(weighted_gone, L::finite(weighted_gone));
    }
    const Value den = volume + eps;
    mean_out.store(i, (v_ref + vs.mean()) / den);
    std_out.store(i, vs.std_dev() / den);
    weighted_out.store(i, ws.std_dev() / (ws.mean() + eps));
  }
  mean_out.finish();
  std_out.finish();
  weighted_out.finish();
}

template <class T>
void fill_all(std::span<T> r) noexcept {
  std::fill(r.begin(), r.end(), kNaN<T>);
}

}  // namespace

template <class T>
Status ta_a158_kbar(const Context& ctx, std::span<T> r, std::span<const T> open, std::span<const T> high,
                    std::span<const T> low, std::span<const T> close, std::span<const T> vwap) {
  const std::size_t total = close.size();
  if (auto status = check_lengths(total, open.size(), high.size(), low.size(), vwap.size()); !status) return status;
  if (auto status = check_stacked(r.size(), total, 13); !status) return status;
  for_each_block(ctx, total, [&](std::size_t at, std::size_t len) {
    kbar_block(r.data() + at, total, open.data() + at, high.data() + at, low.data() + at, close.data() + at,
               vwap.data() + at, len);
  });
  return kOk;
}

template <class T>
Status ta_a158_moves(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  const std::size_t total = input.size();
  const bool counts = total != 0 && r.size() == 6 * total;
  if (auto status = check_stacked(r.size(), total, counts ? 6 : 3); !status) return status;
  if (periods == 0) return Status::invalid_parameter("periods must be 1 or more");
  for_each_lane_group(ctx, r, counts ? 6 : 3, [&](auto lanes, std::size_t len, T* const* rb, std::size_t stride,
                                                 const T* const* xb) {
    moves_lanes<lanes()>(rb, stride, xb, len, periods, counts);
  }, input);
  return kOk;
}

template <class T>
Status ta_a158_extremes(const Context& ctx, std::span<T> r, std::span<const T> high, std::span<const T> low,
                        std::span<const T> close, std::uint64_t periods) {
  const std::size_t total = close.size();
  if (auto status = check_lengths(total, high.size(), low.size()); !status) return status;
  if (auto status = check_stacked(r.size(), total, 6); !status) return status;
  if (periods == 0) return Status::invalid_parameter("periods must be 1 or more");
  std::atomic<bool> ok = true;  // written by the pool's workers
  for_each_lane_group(ctx, r, 6, [&](auto lanes, std::size_t len, T* const* rb, std::size_t stride,
                                     const T* const* hb, const T* const* lb, const T* const* cb) {
    if (!extremes_lanes<lanes()>(rb, stride, hb, lb, cb, len, periods)) ok = false;
  }, high, low, close);
  if (!ok) fill_all(r);
  return kOk;
}

template <class T>
Status ta_a158_order(const Context& ctx, std::span<T> r, std::span<const T> close, std::uint64_t periods) {
  const std::size_t total = close.size();
  if (auto status = check_stacked(r.size(), total, 3); !status) return status;
  if (periods == 0) return Status::invalid_parameter("periods must be 1 or more");
  std::atomic<bool> ok = true;  // written by the pool's workers
  for_each_lane_group(ctx, r, 3, [&](auto lanes, std::size_t len, T* const* rb, std::size_t stride,
                                     const T* const* xb) {
    if constexpr (lanes() > 1) {
      if (periods <= kCountedOrder) {
        if (!order_lanes<lanes()>(rb, stride, xb, len, periods)) ok = false;
        return;
      }
    }
    for (std::size_t lane = 0; lane < lanes(); ++lane) {
      if (!order_block(rb + lane, stride, xb[lane], len, periods)) ok = false;
    }
  }, close);
  if (!ok) fill_all(r);
  return kOk;
}

template <class T>
Status ta_a158_trend(const Context& ctx, std::span<T> r, std::span<const T> close, std::uint64_t periods) {
  const std::size_t total = close.size();
  if (auto status = check_stacked(r.size(), total, 6); !status) return status;
  if (periods == 0) return Status::invalid_parameter("periods must be 1 or more");
  for_each_lane_group(ctx, r, 6, [&](auto lanes, std::size_t len, T* const* rb, std::size_t stride,
                                    const T* const* xb) {
    trend_lanes<lanes()>(rb, stride, xb, len, periods);
  }, close);
  return kOk;
}

template <class T>
Status ta_a158_corr(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y,
                    std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), x.size(), y.size()); !status) return status;
  if (periods == 0) return Status::invalid_parameter("periods must be 1 or more");
  for_each_lane_group(ctx, r, 1, [&](auto lanes, std::size_t len, T* const* rb, std::size_t stride,
                                    const T* const* xb, const T* const* yb) {
    corr_lanes<lanes()>(rb, stride, xb, yb, len, periods);
  }, x, y);
  return kOk;
}

template <class T>
Status ta_a158_volume(const Context& ctx, std::span<T> r, std::span<const T> volume, std::span<const T> weighted,
                      std::uint64_t periods) {
  const std::size_t total = volume.size();
  if (auto status = check_lengths(total, weighted.size()); !status) return status;
  if (auto status = check_stacked(r.size(), total, 3); !status) return status;
  if (periods == 0) return Status::invalid_parameter("periods must be 1 or more");
  for_each_lane_group(ctx, r, 3, [&](auto lanes, std::size_t len, T* const* rb, std::size_t stride,
                                    const T* const* vb, const T* const* wb) {
    volume_lanes<lanes()>(rb, stride, vb, wb, len, periods);
  }, volume, weighted);
  return kOk;
}

#define MORVANE_INSTANTIATE(T)                                                                                  \
  template Status ta_a158_kbar<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>,        \
                                  std::span<const T>, std::span<const T>, std::span<const T>);                 \
  template Status ta_a158_moves<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);           \
  template Status ta_a158_extremes<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>,    \
                                      std::span<const T>, std::uint64_t);                                      \
  template Status ta_a158_order<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);           \
  template Status ta_a158_trend<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);           \
  template Status ta_a158_corr<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>,        \
                                  std::uint64_t);                                                              \
  template Status ta_a158_volume<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>,      \
                                    std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
