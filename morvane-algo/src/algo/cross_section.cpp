// Percentile rank, z-score and equal-population bins across the securities of each time step.

#include <algorithm>
#include <cmath>
#include <limits>

#include "cross_section.hpp"
#include "lanes.hpp"
#include "morvane/algo/kernels.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// A number of a cross-section and its security.
template <class T>
struct Ranked {
  SortKey<T> key;
  std::uint32_t g;
};

// Sorts the numbers of one cross-section (`values`, G of them; NaN outputs where the input is
// NaN) and sets the output of every member of a run of equal values to run(first, past, n): the
// run holds places first … past − 1 among the n numbers, in ascending order. `entries` holds
// 2·G entries: the list and room to sort it.
template <class T, class Run>
void sorted_runs(const T* values, T* out, std::size_t groups, Ranked<T>* entries, Run&& run) noexcept {
  std::size_t n = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const T v = values[g];
    if (is_valid(v)) {
      entries[n++] = {sort_key(v), static_cast<std::uint32_t>(g)};
    } else {
      out[g] = kNaN<T>;
    }
  }
  assign_by_runs<FloatKeys::buckets>(
      entries, n, [](const Ranked<T>& e) { return e.key; },
      [&](std::size_t s, std::size_t x) { return run(s, x, n); },
      [&](const Ranked<T>& e, T value) { out[e.g] = value; });
}

// The steps of a block: a cache line of a tile's row. A cross-section read from the tile
// directly would take one value of each of G lines, and the next step the next value of the
// same lines, long gone from the first-level cache; a block's cross-sections are copied out
// together, a line of each row at a time, and their outputs go back the same way.
template <class T>
inline constexpr std::size_t kBlockSteps = detail::kCacheLine / sizeof(T);

template <class T>
std::size_t sorted_runs_scratch(std::size_t groups) noexcept {
  return 2 * groups * sizeof(Ranked<T>) + 2 * kBlockSteps<T> * groups * sizeof(T);
}

// After the scratch of sorted_runs, for kernels whose run values depend on the sum of places s + x
// + 1 alone: the value of every sum a run can have (2·G + 2 of them), worked out once for a tile
// where a run took a division and a floor of its own (bins: 0.94–0.95x the time on float32,
// 0.98–0.99x on float64). The rank's depend on the count of numbers too, which changes wherever a
// NaN comes or goes: worked out again at every change, they took 1.03x the time on clean
// float64 data and 1.2x on data with NaN.
template <class T>
std::size_t run_values_scratch(std::size_t groups) noexcept {
  return sorted_runs_scratch<T>(groups) + (2 * groups + 2) * sizeof(T);
}

template <class T>
T* run_values_of(const Tile<T, 1>& tile) noexcept {
  return reinterpret_cast<T*>(tile.scratch + sorted_runs_scratch<T>(tile.groups));
}

// sorted_runs over every step of the tile; `scratch`: sorted_runs_scratch(G) bytes.
template <class T, class Run>
void sorted_runs_by_block(const Tile<T, 1>& tile, Run&& run) noexcept {
  constexpr std::size_t B = kBlockSteps<T>;
  const std::size_t groups = tile.groups;
  auto* entries = tile.template scratch_as<Ranked<T>>();
  T* const values = reinterpret_cast<T*>(entries + 2 * groups);  // B cross-sections, G apart
  T* const out = values + B * groups;
  for (std::size_t k0 = 0; k0 < tile.steps; k0 += B) {
    const std::size_t steps = std::min(B, tile.steps - k0);
    for (std::size_t g = 0; g < groups; ++g) {
      const T* row = tile.row(0, g) + k0;
      for (std::size_t b = 0; b < steps; ++b) values[b * groups + g] = row[b];
    }
    for (std::size_t b = 0; b < steps; ++b) sorted_runs(values + b * groups, out + b * groups, groups, entries, run);
    for (std::size_t g = 0; g < groups; ++g) {
      T* row = tile.out_row(g) + k0;
      for (std::size_t b = 0; b < steps; ++b) row[b] = out[b * groups + g];
    }
  }
}

template <class T>
void rank_tile(const Tile<T, 1>& tile) noexcept {
  sorted_runs_by_block(tile, [](std::size_t s, std::size_t x, std::size_t n) {
    return (static_cast<T>(s + x + 1) * T(0.5)) / static_cast<T>(n);
  });
}

// NaN entries take the lowest places of all G entries, each a run of its own: the numbers
// start at place G − n, and a run's bin depends on nans + s + nans + x + 1 alone.
template <class T>
void bins_tile(const Tile<T, 1>& tile, std::uint64_t bins) noexcept {
  const T buckets = static_cast<T>(bins);
  const T all = static_cast<T>(tile.groups);
  const std::size_t groups = tile.groups;
  T* const bin = run_values_of(tile);
  for (std::size_t m = 0; m <= 2 * groups + 1; ++m) {
    const T place = static_cast<T>(m) * T(0.5) + T(-1);
    const T b = std::floor(place * buckets / all);
    bin[m] = b >= buckets ? buckets - T(1) : b;
  }
  sorted_runs_by_block(tile, [&](std::size_t s, std::size_t x, std::size_t n) {
    const std::size_t nans = groups - n;
    return bin[nans + s + nans + x + 1];
  });
}

// The z-score needs no list, only sums per step, and those can be gathered reading the panel
// in its own order (run_row_strips): a strip of consecutive steps is walked security by
// security, each row of the strip contiguous, the sums of the strip's steps side by side in
// vector lanes (each still in security order). A lane that takes no value adds +0, which leaves
// its sums as they are (they start at +0 and, rounding to nearest, never become −0). A second
// walk writes the scores, in lanes of 128 bits: its divisions bound it, and the widest lanes
// measured no faster.
template <class T>
inline constexpr std::size_t kStripLanes = 16 / sizeof(T);

// Out of line: inlined into the driver's task, where the strip is a variable of the task, the
// vector stores (which may alias anything) make GCC load the strip's pointers again at every
// position, 1.1x the time.
template <class T>
[[gnu::noinline]] void zscore_strip(const Tile<T, 1>& strip) noexcept {
  using L = Lanes<T, kStripLanes<T>>;
  using Value = typename L::Value;
  constexpr std::size_t V = L::width;
  const std::size_t groups = strip.groups, width = strip.steps, whole = width / V * V;
  T* const sum = strip.template scratch_as<T>();
  T* const sum_sq = sum + strip.width;
  T* const count = sum_sq + strip.width;
  const Value zero = L::splat(T(0));
  add_rows_by_step(strip, std::array{sum, sum_sq, count}, [](auto lanes, std::size_t, const auto& x, auto& s) {
    using S = decltype(lanes);
    const auto valid = S::valid(x[0]);
    const auto take = S::select(valid, x[0], S::splat(T(0)));
    s[0] = s[0] + take;
    s[1] = s[1] + take * take;
    s[2] = s[2] + S::select(valid, S::splat(T(1)), S::splat(T(0)));
  });
  // Per step: the mean and the deviation to divide by, or a flat step (every number 0).
  T* mean = sum;
  T* dev = sum_sq;
  T* flat = count;
  const T eps = std::numeric_limits<T>::epsilon();
  for (std::size_t k = 0; k < width; ++k) {
    const T n = count[k], s = sum[k], q = sum_sq[k];
    flat[k] = T(0);
    dev[k] = T(1);
    if (n <= T(1)) {  // a lone number gets NaN too
      mean[k] = kNaN<T>;
      continue;
    }
    const T w = (q - (s * s) / n) / (n - T(1));
    mean[k] = s / n;
    if (w < T(0) || std::fabs(w) < eps) {
      flat[k] = T(1);
    } else {
      dev[k] = std::sqrt(w);
    }
  }
  const Value nan = L::splat(kNaN<T>);
  for (std::size_t g = 0; g < groups; ++g) {
    const T* row = strip.row(0, g);
    T* out = strip.out_row(g);
    std::size_t k = 0;
    for (; k < whole; k += V) {
      const Value v = L::load(row + k);
      const Value z = L::select(L::load(flat + k) != zero, zero, (v - L::load(mean + k)) / L::load(dev + k));
      L::store(out + k, L::select(L::valid(v), z, nan));
    }
    for (; k < width; ++k) {
      const T v = row[k];
      out[k] = v == v ? (flat[k] != T(0) ? T(0) : (v - mean[k]) / dev[k]) : kNaN<T>;
    }
  }
}

}  // namespace

template <class T>
Status ta_cc_rank(const Context& ctx, std::span<T> r, std::span<const T> input) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  if (ctx.groups <= 1) {  // one security: an empty window at every position
    const Range range(ctx, r.size());
    fill(r, 0, r.size(), kNaN<T>);
    for (std::size_t i = range.s; i < range.e; ++i) r[i] = is_valid(input[i]) ? T(1) : T(0);
    return kOk;
  }
  PanelShape shape;
  if (auto status = PanelShape::of(r.size(), ctx.groups, shape); !status) return status;
  run_cross_sections<T, 1>(r, {input}, shape, sorted_runs_scratch<T>(shape.groups),
                           [](const Tile<T, 1>& tile) { rank_tile(tile); });
  return kOk;
}

template <class T>
Status ta_cc_zscore(const Context& ctx, std::span<T> r, std::span<const T> input) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  if (ctx.groups <= 1) {  // one security: the window never holds a value
    fill(r, 0, r.size(), kNaN<T>);
    return kOk;
  }
  PanelShape shape;
  if (auto status = PanelShape::of(r.size(), ctx.groups, shape); !status) return status;
  run_row_strips<T, 1>(r, {input}, shape, 3, [](const Tile<T, 1>& strip) { zscore_strip(strip); });
  return kOk;
}

template <class T>
Status ta_bins(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t bins) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  PanelShape shape;
  if (auto status = PanelShape::of(r.size(), std::max<std::size_t>(ctx.groups, 1), shape); !status) return status;
  if (bins == 0) {
    fill(r, 0, r.size(), T(0));
    return kOk;
  }
  run_cross_sections<T, 1>(r, {input}, shape, run_values_scratch<T>(shape.groups),
                           [bins](const Tile<T, 1>& tile) { bins_tile(tile, bins); });
  return kOk;
}

#define MORVANE_INSTANTIATE(T)                                                                          \
  template Status ta_cc_rank<T>(const Context&, std::span<T>, std::span<const T>);                     \
  template Status ta_cc_zscore<T>(const Context&, std::span<T>, std::span<const T>);                   \
  template Status ta_bins<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
