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
// run(first, past, value_of_run_members) for every run of equal values: places first … past − 1
// among the numbers, in ascending order.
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
  std::sort(entries, entries + n, [](const Ranked<T>& a, const Ranked<T>& b) { return a.key < b.key; });
  for (std::size_t s = 0; s < n;) {
    std::size_t x = s + 1;
    while (x < n && entries[x].key == entries[s].key) ++x;
    const T value = run(s, x, n);
    for (std::size_t i = s; i < x; ++i) tile.out(entries[i].g, k) = value;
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

// The sums of every step of the tile run side by side, each in security order: a lane that
// takes no value adds +0, which leaves its sums as they are (they start at +0 and, rounding to
// nearest, never become −0).
template <class T>
void zscore_tile(const Tile<T, 1>& tile) noexcept {
  constexpr std::size_t kMax = detail::kMaxTileLines * detail::kCacheLine / sizeof(T);
  T sum[kMax], sum_sq[kMax], count[kMax], mean[kMax], dev[kMax], zero[kMax];
  const std::size_t steps = tile.steps;
  for (std::size_t k = 0; k < steps; ++k) sum[k] = sum_sq[k] = count[k] = T(0);
  for (std::size_t g = 0; g < tile.groups; ++g) {
    const T* row = tile.row(0, g);
    for (std::size_t k = 0; k < steps; ++k) {
      const T v = row[k];
      const T take = v == v ? v : T(0);
      sum[k] += take;
      sum_sq[k] += take * take;
      count[k] += v == v ? T(1) : T(0);
    }
  }
  const T eps = std::numeric_limits<T>::epsilon();
  for (std::size_t k = 0; k < steps; ++k) {
    const T n = count[k];
    zero[k] = T(0);
    if (n <= T(1)) {  // a lone number gets NaN too
      mean[k] = kNaN<T>;
      dev[k] = T(1);
      continue;
    }
    const T w = (sum_sq[k] - (sum[k] * sum[k]) / n) / (n - T(1));
    mean[k] = sum[k] / n;
    dev[k] = std::sqrt(w);
    if (w < T(0) || std::fabs(w) < eps) {
      zero[k] = T(1);
      dev[k] = T(1);
    }
  }
  for (std::size_t g = 0; g < tile.groups; ++g) {
    const T* row = tile.row(0, g);
    T* out = tile.out_row(g);
    for (std::size_t k = 0; k < steps; ++k) {
      const T v = row[k];
      const T z = zero[k] != T(0) ? T(0) : (v - mean[k]) / dev[k];
      out[k] = v == v ? z : kNaN<T>;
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
  run_cross_sections<T, 1>(r, {input}, shape, shape.groups * sizeof(Ranked<T>),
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
  run_cross_sections<T, 1>(r, {input}, shape, shape.groups * sizeof(Ranked<T>),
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
