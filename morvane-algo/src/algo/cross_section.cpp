// Percentile rank, z-score and equal-population bins across the securities of each time step.

#include <algorithm>
#include <cmath>
#include <limits>

#include "cross_section.hpp"
#include "morvane/algo/kernels.hpp"

namespace morvane::algo {
namespace {

// A number of a cross-section and its security.
template <class T>
struct Ranked {
  SortKey<T> key;
  std::uint32_t g;
};

// Gathers the numbers of step k (NaN outputs where the input is NaN), sorts them and calls
// run(first, past, n) for every run of equal values: places first … past − 1 among the n
// numbers, in ascending order. `entries` holds 2·G entries: the list and room to sort it.
template <class T, class Run>
void sorted_runs(const Tile<T, 1>& tile, std::size_t k, Ranked<T>* entries, Run&& run) noexcept {
  std::size_t n = 0;
  for (std::size_t g = 0; g < tile.groups; ++g) {
    const T v = tile.in(0, g, k);
    if (is_valid(v)) {
      entries[n++] = {sort_key(v), static_cast<std::uint32_t>(g)};
    } else {
      tile.out(g, k) = kNaN<T>;
    }
  }
  // Members of a run all get one value, so the order inside a run does not matter.
  const Ranked<T>* sorted = stable_sort_by_key(
      entries, entries + tile.groups, n, [](const Ranked<T>& e) { return e.key; },
      [](const Ranked<T>& a, const Ranked<T>& b) { return a.key < b.key; });
  for (std::size_t s = 0; s < n;) {
    std::size_t x = s + 1;
    while (x < n && sorted[x].key == sorted[s].key) ++x;
    const T value = run(s, x, n);
    for (std::size_t i = s; i < x; ++i) tile.out(sorted[i].g, k) = value;
    s = x;
  }
}

template <class T>
void rank_tile(const Tile<T, 1>& tile) noexcept {
  auto* entries = tile.template scratch_as<Ranked<T>>();
  for (std::size_t k = 0; k < tile.steps; ++k) {
    sorted_runs(tile, k, entries, [](std::size_t s, std::size_t x, std::size_t n) {
      return (static_cast<T>(s + x + 1) * T(0.5)) / static_cast<T>(n);
    });
  }
}

// NaN entries take the lowest places of all G entries, each a run of its own: the numbers
// start at place G − n.
template <class T>
void bins_tile(const Tile<T, 1>& tile, std::uint64_t bins) noexcept {
  auto* entries = tile.template scratch_as<Ranked<T>>();
  const T buckets = static_cast<T>(bins);
  const T all = static_cast<T>(tile.groups);
  for (std::size_t k = 0; k < tile.steps; ++k) {
    sorted_runs(tile, k, entries, [&](std::size_t s, std::size_t x, std::size_t n) {
      const std::size_t nans = tile.groups - n;
      const T place = static_cast<T>(nans + s + nans + x + 1) * T(0.5) + T(-1);
      T b = std::floor(place * buckets / all);
      if (b >= buckets) b = buckets - T(1);
      return b;
    });
  }
}

// The sums of the steps of a tile run side by side in vector lanes, each in security order: a
// lane that takes no value adds +0, which leaves its sums as they are (they start at +0 and,
// rounding to nearest, never become −0). Rows are padded to whole vectors; the padding lanes
// compute values nobody reads.
template <class T>
void zscore_tile(const Tile<T, 1>& tile) noexcept {
  using L = Lanes<T, kTileLanes<T>>;
  using Value = typename L::Value;
  constexpr std::size_t V = L::width;
  const T eps = std::numeric_limits<T>::epsilon();
  const Value zero = L::splat(T(0)), one = L::splat(T(1)), nan = L::splat(kNaN<T>);
  for (std::size_t kb = 0; kb < tile.steps; kb += V) {
    Value sum = zero, sum_sq = zero, count = zero;
    for (std::size_t g = 0; g < tile.groups; ++g) {
      const Value v = L::load(tile.row(0, g) + kb);
      const auto valid = L::valid(v);
      const Value take = L::select(valid, v, zero);
      sum = sum + take;
      sum_sq = sum_sq + take * take;
      count = count + L::select(valid, one, zero);
    }
    Value mean, dev, flat;
    for (std::size_t lane = 0; lane < V; ++lane) {
      const T n = count[lane], s = sum[lane];
      flat[lane] = T(0);
      dev[lane] = T(1);
      if (n <= T(1)) {  // a lone number gets NaN too
        mean[lane] = kNaN<T>;
        continue;
      }
      const T w = (sum_sq[lane] - (s * s) / n) / (n - T(1));
      mean[lane] = s / n;
      if (w < T(0) || std::fabs(w) < eps) {
        flat[lane] = T(1);
      } else {
        dev[lane] = std::sqrt(w);
      }
    }
    const auto is_flat = flat != zero;
    for (std::size_t g = 0; g < tile.groups; ++g) {
      const Value v = L::load(tile.row(0, g) + kb);
      const Value z = L::select(is_flat, zero, (v - mean) / dev);
      L::store(tile.out_row(g) + kb, L::select(L::valid(v), z, nan));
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
  run_cross_sections<T, 1>(r, {input}, shape, 2 * shape.groups * sizeof(Ranked<T>),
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
  run_cross_sections<T, 1>(r, {input}, shape, 0, [](const Tile<T, 1>& tile) { zscore_tile(tile); });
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
  run_cross_sections<T, 1>(r, {input}, shape, 2 * shape.groups * sizeof(Ranked<T>),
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

}  // namespace morvane::algo
