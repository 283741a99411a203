// Factor evaluation across the securities of each time step: the cross-sectional mean and the
// demeaned values, winsorizing (at k median absolute deviations, at k standard deviations, at
// two quantiles) and the information coefficients of two panels (Pearson and rank).
//
// The order of arithmetic is fixed, so that every build gives the same bits. A step's valid
// values (not NaN; infinities take part as numbers) are taken in security order g = 0, 1, …;
// a sum starts at +0 and adds them in that order; a mean is that sum divided by the count m.
// Steps are independent, and only steps are side by side in vector lanes: each step's chain is
// the one written here. Order statistics are those of the sorted valid values (−0 read as +0, so
// that any correct selection gives the same values).
//
// The kernels compute every time step whatever the context's start and end, and read no flag.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#include "cross_section.hpp"
#include "morvane/algo/kernels.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// The most steps a tile holds (run_cross_sections never makes wider tiles): per-step working
// arrays of this many elements serve every tile. A kernel's arrays lie tile.width apart.
template <class T>
inline constexpr std::size_t kMaxTileSteps = detail::kMaxTileLines * detail::kCacheLine / sizeof(T);

template <class T>
inline constexpr std::size_t kStepArrayBytes = kMaxTileSteps<T> * sizeof(T);

// Per step of a tile: the count of valid values and their sum, in security order. Adding +0
// where a value is NaN leaves a sum as it is (it starts at +0 and never becomes −0), so the
// rule needs no branch.
template <class T>
void count_and_sum(const Tile<T, 1>& tile, T* count, T* sum) noexcept {
  add_rows_by_step(tile, std::array{count, sum}, [](auto lanes, std::size_t, const auto& x, auto& s) {
    using L = decltype(lanes);
    const auto valid = L::valid(x[0]);
    s[0] = s[0] + L::select(valid, L::splat(T(1)), L::splat(T(0)));
    s[1] = s[1] + L::select(valid, x[0], L::splat(T(0)));
  });
}

// sum[k] becomes the mean of step k: NaN without a valid value.
template <class T>
void to_mean(std::size_t steps, const T* count, T* sum) noexcept {
  for (std::size_t k = 0; k < steps; ++k) sum[k] = count[k] > T(0) ? sum[k] / count[k] : kNaN<T>;
}

template <class T>
void mean_tile(const Tile<T, 1>& tile, bool demean) noexcept {
  T* count = tile.template scratch_as<T>();
  T* mean = count + tile.width;
  count_and_sum(tile, count, mean);
  to_mean(tile.steps, count, mean);
  for (std::size_t g = 0; g < tile.groups; ++g) {
    const T* row = tile.row(0, g);
    T* out = tile.out_row(g);
    if (demean) {
      for (std::size_t k = 0; k < tile.steps; ++k) out[k] = row[k] - mean[k];  // NaN stays NaN
    } else {
      std::copy_n(mean, tile.steps, out);
    }
  }
}

// A value below `lo` becomes lo, above `hi` becomes hi; NaN stays NaN, and a NaN bound clips
// nothing (no value compares below or above it).
template <class T>
inline T clip(T v, T lo, T hi) noexcept {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Bounds that clip nothing: a step of fewer than two valid values.
template <class T>
inline constexpr T kNoBound = kNaN<T>;

template <class T>
void clip_tile(const Tile<T, 1>& tile, const T* lo, const T* hi) noexcept {
  for (std::size_t g = 0; g < tile.groups; ++g) {
    const T* row = tile.row(0, g);
    T* out = tile.out_row(g);
    for (std::size_t k = 0; k < tile.steps; ++k) out[k] = clip(row[k], lo[k], hi[k]);
  }
}

// Mean ± k standard deviations, the deviation sqrt(Σ(x − mean)² / (m − 1)), its sum in
// security order.
template <class T>
void winsorize_std_tile(const Tile<T, 1>& tile, T k_sd) noexcept {
  T* count = tile.template scratch_as<T>();
  T* mean = count + tile.width;
  T* squares = mean + tile.width;
  count_and_sum(tile, count, mean);
  to_mean(tile.steps, count, mean);
  add_rows_by_step(tile, std::array{squares}, [mean](auto lanes, std::size_t k, const auto& x, auto& s) {
    using L = decltype(lanes);
    const auto d = x[0] - L::load(mean + k);
    s[0] = s[0] + L::select(L::valid(x[0]), d * d, L::splat(T(0)));
  });
  // The bounds replace the sums they come from: squares becomes the upper bound, mean the lower.
  for (std::size_t k = 0; k < tile.steps; ++k) {
    if (count[k] < T(2)) {
      mean[k] = squares[k] = kNoBound<T>;
      continue;
    }
    const T spread = k_sd * std::sqrt(squares[k] / (count[k] - T(1)));
    const T center = mean[k];
    mean[k] = center - spread;
    squares[k] = center + spread;
  }
  clip_tile(tile, mean, squares);
}

// The bounds need a few order statistics of a step's values, not the whole order. They are
// selected on the values' sort keys (numbers ascending, and the positive NaN that an infinity's
// deviation from an infinite median gives after them, as in a sort of the values), by buckets:
// a pass counts the keys in buckets of equal width between the least and the greatest, the
// counts give the bucket of the place wanted, and only that bucket's keys go on to the next
// round. No branch depends on the values, where a selection by comparisons (nth_element)
// mispredicted at about every other one. Each round narrows the keys' span by the buckets' bits,
// so a key of 64 bits takes at most 6 rounds.
template <class T>
struct StepKeys {
  using K = SortKey<T>;
  K* keys;   // a step's keys, in no set order
  K* spare;  // room for as many: the keys of each round
  std::size_t m;

  static std::size_t bytes(std::size_t groups) noexcept { return 2 * groups * sizeof(K); }

  // A type of this build's own namespace: under std::less, the selection's instantiations would
  // be shared between the builds of different instruction sets.
  struct Less {
    bool operator()(K a, K b) const noexcept { return a < b; }
  };

  // The keys of values[0 … n).
  void take(const T* values, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) keys[i] = sort_key(values[i]);
    m = n;
  }

  // In place of the keys of values[0 … m), those of their absolute deviations |values[i] − center|.
  void take_deviations(const T* values, T center) noexcept {
    for (std::size_t i = 0; i < m; ++i) keys[i] = sort_key(std::fabs(values[i] - center));
  }

  // The key at place i (0-based) of the ascending order, i < m.
  K at(std::size_t i) const noexcept {
    constexpr unsigned kBits = 11;
    constexpr std::size_t kFew = 32;  // left to a selection by comparisons
    constexpr std::size_t kWalkBuckets = 16;
    std::uint32_t count[std::size_t{1} << kBits];
    const K* from = keys;
    for (std::size_t n = m;;) {
      if (n <= kFew) {
        if (from != spare) std::copy_n(from, n, spare);
        std::nth_element(spare, spare + i, spare + n, Less{});
        return spare[i];
      }
      K lo = from[0], hi = from[0];
      for (std::size_t j = 1; j < n; ++j) {
        lo = std::min(lo, from[j]);
        hi = std::max(hi, from[j]);
      }
      if (lo == hi) return lo;
      const unsigned shift = detail::bucket_shift(lo, hi, kBits);
      const std::size_t buckets = static_cast<std::size_t>((hi - lo) >> shift) + 1;
      std::fill_n(count, detail::round_up(buckets, kWalkBuckets), std::uint32_t{0});
      for (std::size_t j = 0; j < n; ++j) ++count[(from[j] - lo) >> shift];
      // The bucket of place i: whole groups of buckets skipped while the place lies past them,
      // a sum with no branch each, then a bucket at a time; a bucket at a time throughout, the
      // walk took a branch per bucket, a thousand to the middle of 2048.
      std::size_t bucket = 0, before = 0;
      for (;; bucket += kWalkBuckets) {
        std::uint32_t group = 0;
        for (std::size_t b = 0; b < kWalkBuckets; ++b) group += count[bucket + b];
        if (before + group > i) break;
        before += group;
      }
      while (before + count[bucket] <= i) before += count[bucket++];
      std::size_t kept = 0;  // kept ≤ j: the keys can be kept in place
      for (std::size_t j = 0; j < n; ++j) {
        const K key = from[j];
        spare[kept] = key;
        kept += ((key - lo) >> shift) == bucket;
      }
      from = spare;
      n = kept;
      i -= before;
    }
  }

  // The keys below `key` (Below) or above it: how many, and the nearest of them (0 or ~0 when
  // there is none). In vectors of keys: GCC leaves the loop of selects scalar.
  template <bool Below>
  std::pair<std::size_t, K> beside(K key) const noexcept {
    constexpr std::size_t V = kVectorBytes / sizeof(K);
    typedef K Keys __attribute__((vector_size(V * sizeof(K))));
    using Mask = decltype(Keys{} < Keys{});  // a set lane is −1
    constexpr K kNone = Below ? K{0} : ~K{0};
    const Keys pivot = Keys{} + key, none = Keys{} + kNone;
    Mask count{};
    Keys nearest = none;
    std::size_t j = 0;
    for (; j + V <= m; j += V) {
      Keys k;
      std::memcpy(&k, keys + j, sizeof k);
      const Mask side = Below ? k < pivot : k > pivot;
      count -= side;
      const Keys candidate = side ? k : none;
      nearest = (Below ? candidate > nearest : candidate < nearest) ? candidate : nearest;
    }
    std::size_t total = 0;
    K best = kNone;
    for (std::size_t lane = 0; lane < V; ++lane) {
      total += static_cast<std::size_t>(count[lane]);
      best = Below ? std::max(best, nearest[lane]) : std::min(best, nearest[lane]);
    }
    for (; j < m; ++j) {
      const K k = keys[j];
      const bool side = Below ? k < key : k > key;
      total += side;
      if (side) best = Below ? std::max(best, k) : std::min(best, k);
    }
    return {total, best};
  }

  // The key at place i − 1, given `key` at place i > 0: the same where it holds both places,
  // else the greatest below it.
  K before(std::size_t i, K key) const noexcept {
    const auto [below, greatest] = beside<true>(key);
    return below < i ? key : greatest;
  }

  // The key at place i + 1 < m, given `key` at place i: the same where it holds both places,
  // else the least above it.
  K after(std::size_t i, K key) const noexcept {
    const auto [above, least] = beside<false>(key);
    return m - above > i + 1 ? key : least;
  }

  static T value(K key) noexcept { return static_cast<T>(detail::key_number(key)); }

  // The median: the middle value, or (a + b) · 0.5 of the middle two.
  T median() const noexcept {
    const K upper = at(m / 2);
    if (m % 2 == 1) return value(upper);
    return (value(before(m / 2, upper)) + value(upper)) * T(0.5);
  }

  // The q-quantile, interpolated as the rolling quantile does: position p = (m − 1) · q, the value
  // at floor(p) where p is whole, else (1 − f) · a + f · b of the values at floor(p) and
  // floor(p) + 1, f = p − floor(p).
  T quantile(T q) const noexcept {
    const T pos = static_cast<T>(m - 1) * q;
    const T lo = std::floor(pos);
    const T frac = pos - lo;
    const std::size_t a = std::min(static_cast<std::size_t>(lo), m - 1);
    const K at_a = at(a);
    if (frac == 0) return value(at_a);
    const T b = value(a + 1 < m ? after(a, at_a) : at_a);
    return (T(1) - frac) * value(at_a) + frac * b;
  }
};

// The scratch of the winsorizers: the bounds of each step, a step's values and their keys.
template <class T>
std::size_t winsorize_scratch(std::size_t groups) noexcept {
  return 2 * kStepArrayBytes<T> + groups * sizeof(T) + StepKeys<T>::bytes(groups);
}

// Clips every step of the tile to its bounds: bounds(values, keys), a pair {low, high}, for
// a step with two valid values or more, values[0 … m) holding them (−0 as +0, in security order)
// and keys their keys (m = keys.m); no bounds for the other steps.
template <class T, class Bounds>
void winsorize_steps(const Tile<T, 1>& tile, Bounds&& bounds) noexcept {
  T* const lo = tile.template scratch_as<T>();
  T* const hi = lo + tile.width;
  T* const values = reinterpret_cast<T*>(tile.scratch + 2 * kStepArrayBytes<T>);
  auto* const key_room = reinterpret_cast<SortKey<T>*>(values + tile.groups);
  StepKeys<T> keys{key_room, key_room + tile.groups, 0};
  for (std::size_t k = 0; k < tile.steps; ++k) {
    std::size_t m = 0;
    for (std::size_t g = 0; g < tile.groups; ++g) {
      const T v = tile.in(0, g, k);
      if (v == v) values[m++] = v + T(0);
    }
    if (m < 2) {
      lo[k] = hi[k] = kNoBound<T>;
      continue;
    }
    keys.take(values, m);
    std::tie(lo[k], hi[k]) = bounds(static_cast<const T*>(values), keys);
  }
  clip_tile(tile, lo, hi);
}

// Median ± k median absolute deviations; the deviation is the median of |x − median|.
template <class T>
void winsorize_mad_tile(const Tile<T, 1>& tile, T k_mad) noexcept {
  winsorize_steps(tile, [k_mad](const T* values, StepKeys<T>& keys) {
    const T median = keys.median();
    keys.take_deviations(values, median);
    const T spread = k_mad * keys.median();
    return std::pair{median - spread, median + spread};
  });
}

template <class T>
void winsorize_quantile_tile(const Tile<T, 1>& tile, T q_low, T q_high) noexcept {
  winsorize_steps(tile, [q_low, q_high](const T*, StepKeys<T>& keys) {
    return std::pair{keys.quantile(q_low), keys.quantile(q_high)};
  });
}

// The correlation from the centred sums: Σdxdy / (sqrt(Σdx²) · sqrt(Σdy²)), held to [−1, 1]
// (rounding may step past it); NaN for fewer than two pairs or a zero variance.
template <class T>
inline T correlation(T pairs, T sxy, T sxx, T syy) noexcept {
  if (pairs < T(2) || sxx == T(0) || syy == T(0)) return kNaN<T>;
  const T c = sxy / (std::sqrt(sxx) * std::sqrt(syy));
  return c > T(1) ? T(1) : (c < T(-1) ? T(-1) : c);
}

// Pearson per step over the pairs where both values are valid: the means first (sums in
// security order over the pairs), then the centred sums in security order. Steps side by side.
template <class T>
void ic_tile(const Tile<T, 2>& tile) noexcept {
  T* pairs = tile.template scratch_as<T>();
  T* mx = pairs + tile.width;
  T* my = mx + tile.width;
  T* sxy = my + tile.width;
  T* sxx = sxy + tile.width;
  T* syy = sxx + tile.width;
  const std::size_t steps = tile.steps;
  add_rows_by_step(tile, std::array{pairs, mx, my}, [](auto lanes, std::size_t, const auto& xy, auto& s) {
    using L = decltype(lanes);
    const auto both = L::both(L::valid(xy[0]), L::valid(xy[1]));
    const auto zero = L::splat(T(0));
    s[0] = s[0] + L::select(both, L::splat(T(1)), zero);
    s[1] = s[1] + L::select(both, xy[0], zero);
    s[2] = s[2] + L::select(both, xy[1], zero);
  });
  for (std::size_t k = 0; k < steps; ++k) {
    mx[k] = pairs[k] > T(0) ? mx[k] / pairs[k] : T(0);
    my[k] = pairs[k] > T(0) ? my[k] / pairs[k] : T(0);
  }
  // A product may be −0; added to a sum that is not −0 it changes nothing, like the +0 of a
  // pair left out.
  add_rows_by_step(tile, std::array{sxy, sxx, syy}, [mx, my](auto lanes, std::size_t k, const auto& xy, auto& s) {
    using L = decltype(lanes);
    const auto both = L::both(L::valid(xy[0]), L::valid(xy[1]));
    const auto zero = L::splat(T(0));
    const auto dx = xy[0] - L::load(mx + k), dy = xy[1] - L::load(my + k);
    s[0] = s[0] + L::select(both, dx * dy, zero);
    s[1] = s[1] + L::select(both, dx * dx, zero);
    s[2] = s[2] + L::select(both, dy * dy, zero);
  });
  T* out = tile.out_row(0);
  for (std::size_t k = 0; k < steps; ++k) out[k] = correlation(pairs[k], sxy[k], sxx[k], syy[k]);
}

// A value of a pair and the pair's place in the step's list.
template <class T>
struct Keyed {
  SortKey<T> key;
  std::uint32_t i;
};

// ranks[i] = the average rank (1-based, ties sharing the mean of their places) of values[i]
// among the m values; `entries` holds 2·m entries.
template <class T>
void average_ranks(const T* values, std::size_t m, Keyed<T>* entries, T* ranks) noexcept {
  for (std::size_t i = 0; i < m; ++i) entries[i] = {sort_key(values[i]), static_cast<std::uint32_t>(i)};
  assign_by_runs(
      entries, m, [](const Keyed<T>& e) { return e.key; },
      [](std::size_t s, std::size_t x) { return static_cast<T>(s + x + 1) * T(0.5); },  // places s + 1 … x
      [&](const Keyed<T>& e, T rank) { ranks[e.i] = rank; });
}

// Pearson of the pairs' ranks, in the order of the pairs (security order), with the sums and
// the formula of ic_tile.
template <class T>
void rank_ic_tile(const Tile<T, 2>& tile) noexcept {
  const std::size_t groups = tile.groups;
  auto* entries = tile.template scratch_as<Keyed<T>>();
  T* xs = reinterpret_cast<T*>(entries + 2 * groups);
  T* ys = xs + groups;
  T* rx = ys + groups;
  T* ry = rx + groups;
  T* out = tile.out_row(0);
  for (std::size_t k = 0; k < tile.steps; ++k) {
    std::size_t m = 0;
    for (std::size_t g = 0; g < groups; ++g) {
      const T x = tile.in(0, g, k), y = tile.in(1, g, k);
      if (x == x && y == y) {
        xs[m] = x;
        ys[m] = y;
        ++m;
      }
    }
    if (m < 2) {
      out[k] = kNaN<T>;
      continue;
    }
    average_ranks(xs, m, entries, rx);
    average_ranks(ys, m, entries, ry);
    const T pairs = static_cast<T>(m);
    T sx = T(0), sy = T(0);
    for (std::size_t i = 0; i < m; ++i) {
      sx += rx[i];
      sy += ry[i];
    }
    const T mx = sx / pairs, my = sy / pairs;
    T sxy = T(0), sxx = T(0), syy = T(0);
    for (std::size_t i = 0; i < m; ++i) {
      const T dx = rx[i] - mx, dy = ry[i] - my;
      sxy += dx * dy;
      sxx += dx * dx;
      syy += dy * dy;
    }
    out[k] = correlation(pairs, sxy, sxx, syy);
  }
}

// The shape of a panel of `len` values for the context's securities (0 counts as 1).
Status panel_shape(const Context& ctx, std::size_t len, PanelShape& shape) noexcept {
  if (len == 0) {
    shape = {std::max<std::size_t>(ctx.groups, 1), 0};
    return kOk;
  }
  return PanelShape::of(len, std::max<std::size_t>(ctx.groups, 1), shape);
}

template <class T>
Status one_input_shape(const Context& ctx, std::span<T> r, std::span<const T> input, PanelShape& shape) noexcept {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  return panel_shape(ctx, input.size(), shape);
}

// A multiple of a spread: a finite number, not negative, as the element type holds it.
template <class T>
bool valid_multiple(double k) noexcept {
  const T kt = static_cast<T>(k);
  return kt >= T(0) && kt <= std::numeric_limits<T>::max();
}

}  // namespace

template <class T>
Status ta_cc_mean(const Context& ctx, std::span<T> r, std::span<const T> input) {
  PanelShape shape;
  if (auto status = one_input_shape(ctx, r, input, shape); !status) return status;
  run_row_strips<T, 1>(r, {input}, shape, 2, [](const Tile<T, 1>& tile) { mean_tile(tile, false); });
  return kOk;
}

template <class T>
Status ta_cc_demean(const Context& ctx, std::span<T> r, std::span<const T> input) {
  PanelShape shape;
  if (auto status = one_input_shape(ctx, r, input, shape); !status) return status;
  run_row_strips<T, 1>(r, {input}, shape, 2, [](const Tile<T, 1>& tile) { mean_tile(tile, true); });
  return kOk;
}

template <class T>
Status ta_winsorize_std(const Context& ctx, std::span<T> r, std::span<const T> input, double k) {
  PanelShape shape;
  if (auto status = one_input_shape(ctx, r, input, shape); !status) return status;
  if (!valid_multiple<T>(k)) return Status::invalid_parameter("k must be a finite number, 0 or more");
  const T kt = static_cast<T>(k);
  run_row_strips<T, 1>(r, {input}, shape, 3, [kt](const Tile<T, 1>& tile) { winsorize_std_tile(tile, kt); });
  return kOk;
}

template <class T>
Status ta_winsorize_mad(const Context& ctx, std::span<T> r, std::span<const T> input, double k) {
  PanelShape shape;
  if (auto status = one_input_shape(ctx, r, input, shape); !status) return status;
  if (!valid_multiple<T>(k)) return Status::invalid_parameter("k must be a finite number, 0 or more");
  const T kt = static_cast<T>(k);
  run_cross_sections<T, 1>(r, {input}, shape, winsorize_scratch<T>(shape.groups),
                           [kt](const Tile<T, 1>& tile) { winsorize_mad_tile(tile, kt); });
  return kOk;
}

template <class T>
Status ta_winsorize_quantile(const Context& ctx, std::span<T> r, std::span<const T> input, double q_low,
                             double q_high) {
  PanelShape shape;
  if (auto status = one_input_shape(ctx, r, input, shape); !status) return status;
  const T lo = static_cast<T>(q_low), hi = static_cast<T>(q_high);
  if (!(lo >= T(0) && lo <= hi && hi <= T(1))) {
    return Status::invalid_parameter("q_low and q_high must satisfy 0 <= q_low <= q_high <= 1");
  }
  run_cross_sections<T, 1>(r, {input}, shape, winsorize_scratch<T>(shape.groups),
                           [lo, hi](const Tile<T, 1>& tile) { winsorize_quantile_tile(tile, lo, hi); });
  return kOk;
}

// r holds one value per time step: the length of x and y divided by the securities.
template <class T>
Status pair_shape(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y, PanelShape& shape) {
  if (auto status = check_lengths(x.size(), y.size()); !status) return status;
  if (auto status = panel_shape(ctx, x.size(), shape); !status) return status;
  return r.size() == shape.steps ? kOk : Status::length_mismatch(r.size(), shape.steps);
}

template <class T>
Status ta_ic(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y) {
  PanelShape shape;
  if (auto status = pair_shape(ctx, r, x, y, shape); !status) return status;
  run_row_strips<T, 2>(r, {x, y}, shape, 6, [](const Tile<T, 2>& tile) { ic_tile(tile); });
  return kOk;
}

template <class T>
Status ta_rank_ic(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y) {
  PanelShape shape;
  if (auto status = pair_shape(ctx, r, x, y, shape); !status) return status;
  run_cross_sections<T, 2, true>(r, {x, y}, shape, shape.groups * (2 * sizeof(Keyed<T>) + 4 * sizeof(T)),
                                 [](const Tile<T, 2>& tile) { rank_ic_tile(tile); });
  return kOk;
}

#define MORVANE_INSTANTIATE(T)                                                                            \
  template Status ta_cc_mean<T>(const Context&, std::span<T>, std::span<const T>);                       \
  template Status ta_cc_demean<T>(const Context&, std::span<T>, std::span<const T>);                     \
  template Status ta_winsorize_mad<T>(const Context&, std::span<T>, std::span<const T>, double);         \
  template Status ta_winsorize_std<T>(const Context&, std::span<T>, std::span<const T>, double);         \
  template Status ta_winsorize_quantile<T>(const Context&, std::span<T>, std::span<const T>, double, double); \
  template Status ta_ic<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>);        \
  template Status ta_rank_ic<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
