// Rank and z-score within the categories of each time step.

#include <algorithm>
#include <cmath>
#include <limits>

#include "cross_section.hpp"
#include "morvane/algo/kernels.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// A member of a cross-section: a security whose label and value are both numbers.
template <class T>
struct Labelled {
  SortKey<T> label;
  SortKey<T> value;
  std::uint32_t g;
};

template <class T>
struct Member {
  SortKey<T> label;
  std::uint32_t g;
  T value;
};

// Calls per_category(first, past) for every run of equal labels of a sorted list.
template <class E, class F>
void for_each_category(const E* entries, std::size_t n, F&& per_category) noexcept {
  for (std::size_t a = 0; a < n;) {
    std::size_t b = a + 1;
    while (b < n && entries[b].label == entries[a].label) ++b;
    per_category(a, b);
    a = b;
  }
}

template <class T>
void group_rank_tile(const Tile<T, 2>& tile) noexcept {
  auto* entries = tile.template scratch_as<Labelled<T>>();
  for (std::size_t k = 0; k < tile.steps; ++k) {
    std::size_t n = 0;
    for (std::size_t g = 0; g < tile.groups; ++g) {
      const T c = tile.in(0, g, k), v = tile.in(1, g, k);
      tile.out(g, k) = kNaN<T>;
      if (is_valid(c) && is_valid(v)) entries[n++] = {sort_key(c), sort_key(v), static_cast<std::uint32_t>(g)};
    }
    // By label, then value; members tied on both get one value, so their order does not matter.
    auto before = [](const Labelled<T>& a, const Labelled<T>& b) {
      return a.label < b.label || (a.label == b.label && a.value < b.value);
    };
    // A short list is sorted by both at once; a long one by value, then stably by label.
    Labelled<T>* spare = entries + tile.groups;
    Labelled<T>* by_value = stable_sort_by_key(entries, spare, n, [](const Labelled<T>& e) { return e.value; }, before);
    const Labelled<T>* sorted =
        n < kShortList ? by_value
                       : stable_sort_by_key(by_value, by_value == entries ? spare : entries, n,
                                            [](const Labelled<T>& e) { return e.label; }, before);
    for_each_category(sorted, n, [&](std::size_t a, std::size_t b) {
      const std::size_t size = b - a;
      if (size == 1) {
        tile.out(sorted[a].g, k) = T(0.5);
        return;
      }
      const T members = static_cast<T>(size);
      for (std::size_t s = 0; s < size;) {
        std::size_t x = s + 1;
        while (x < size && sorted[a + x].value == sorted[a + s].value) ++x;
        const T value = (static_cast<T>(s + x + 1) * T(0.5)) / members;
        for (std::size_t i = s; i < x; ++i) tile.out(sorted[a + i].g, k) = value;
        s = x;
      }
    });
  }
}

// Members of a category are summed in security order: ties on the label are broken by the
// security, which makes the sort the stable one.
template <class T>
void group_zscore_tile(const Tile<T, 2>& tile) noexcept {
  auto* entries = tile.template scratch_as<Member<T>>();
  const T eps = std::numeric_limits<T>::epsilon();
  for (std::size_t k = 0; k < tile.steps; ++k) {
    std::size_t n = 0;
    for (std::size_t g = 0; g < tile.groups; ++g) {
      const T c = tile.in(0, g, k), v = tile.in(1, g, k);
      tile.out(g, k) = kNaN<T>;
      if (is_valid(c) && is_valid(v)) entries[n++] = {sort_key(c), static_cast<std::uint32_t>(g), v};
    }
    const Member<T>* sorted = stable_sort_by_key(
        entries, entries + tile.groups, n, [](const Member<T>& e) { return e.label; },
        [](const Member<T>& a, const Member<T>& b) { return a.label < b.label || (a.label == b.label && a.g < b.g); });
    for_each_category(sorted, n, [&](std::size_t a, std::size_t b) {
      if (b - a < 2) return;
      T sum = T(0), sum_sq = T(0);
      for (std::size_t i = a; i < b; ++i) {
        sum += sorted[i].value;
        sum_sq += sorted[i].value * sorted[i].value;
      }
      const T m = static_cast<T>(b - a);
      const T w = (sum_sq - (sum * sum) / m) / (m - T(1));
      if (std::fabs(w) < eps) {
        for (std::size_t i = a; i < b; ++i) tile.out(sorted[i].g, k) = T(0);
        return;
      }
      // A variance below −ε (rounding only) has no square root: its members get NaN.
      const T mean = sum / m, dev = std::sqrt(w);
      for (std::size_t i = a; i < b; ++i) tile.out(sorted[i].g, k) = (sorted[i].value - mean) / dev;
    });
  }
}

template <class T, class TileFn>
Status run_group(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input,
                 std::size_t entry_bytes, TileFn&& tile_fn) {
  if (auto status = check_lengths(r.size(), input.size(), category.size()); !status) return status;
  PanelShape shape;
  if (auto status = PanelShape::of(r.size(), std::max<std::size_t>(ctx.groups, 1), shape); !status) return status;
  run_cross_sections<T, 2>(r, {category, input}, shape, 2 * shape.groups * entry_bytes, tile_fn);
  return kOk;
}

}  // namespace

template <class T>
Status ta_group_rank(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input) {
  return run_group(ctx, r, category, input, sizeof(Labelled<T>),
                   [](const Tile<T, 2>& tile) { group_rank_tile(tile); });
}

template <class T>
Status ta_group_zscore(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input) {
  return run_group(ctx, r, category, input, sizeof(Member<T>),
                   [](const Tile<T, 2>& tile) { group_zscore_tile(tile); });
}

#define MORVANE_INSTANTIATE(T)                                                                              \
  template Status ta_group_rank<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>);   \
  template Status ta_group_zscore<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
