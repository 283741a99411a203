// Neutralization: values demeaned within their category, the residuals ranked across all
// securities of the time step.

#include <algorithm>

#include "category_sums.hpp"
#include "cross_section.hpp"
#include "morvane/algo/kernels.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

template <class T>
struct Member {
  SortKey<T> label;
  std::uint32_t g;
  T value;
};

template <class T>
struct Residual {
  SortKey<T> key;
  std::uint32_t g;
};

template <class T>
struct Scratch {
  Member<T>* members;
  Residual<T>* residuals;

  // Each list with room to sort it.
  static std::size_t bytes(std::size_t groups) noexcept {
    return 2 * groups * (sizeof(Member<T>) + sizeof(Residual<T>));
  }
  Scratch(std::size_t groups, std::byte* at) noexcept
      : members(reinterpret_cast<Member<T>*>(at)),
        residuals(reinterpret_cast<Residual<T>*>(at + 2 * groups * sizeof(Member<T>))) {}
};

// The value of places s … x − 1 of n members: the average place over n − 1.
template <class T>
T place_value(std::size_t s, std::size_t x, std::size_t n) noexcept {
  return ((static_cast<T>(s + x + 1) * T(0.5)) + T(-1)) / static_cast<T>(n - 1);
}

// Sorts the `numbers` residuals (room to sort them follows them) and writes the value of its
// places to each, the numbers' places starting after `nans` NaN residuals, of n members.
template <class T>
void rank_residuals(const Tile<T, 2>& tile, std::size_t k, Residual<T>* residuals, std::size_t numbers,
                    std::size_t nans, std::size_t n) noexcept {
  assign_by_runs(
      residuals, numbers, [](const Residual<T>& e) { return e.key; },
      [&](std::size_t s, std::size_t x) { return place_value<T>(nans + s, nans + x, n); },
      [&](const Residual<T>& e, T value) { tile.out(e.g, k) = value; });
}

// One step the way the definition reads: members sorted by label, residuals in that order. Taken
// for steps with a NaN residual, whose places follow that order.
template <class T>
void neutralize_step(const Tile<T, 2>& tile, const Scratch<T>& scratch, std::size_t k) noexcept {
  Member<T>* members = scratch.members;
  Residual<T>* residuals = scratch.residuals;
  std::size_t n = 0;
  for (std::size_t g = 0; g < tile.groups; ++g) {
    const T c = tile.in(0, g, k), v = tile.in(1, g, k);
    tile.out(g, k) = kNaN<T>;
    if (is_valid(c) && is_valid(v)) members[n++] = {sort_key(c), static_cast<std::uint32_t>(g), v};
  }
  if (n == 0) return;
  if (n == 1) {
    tile.out(members[0].g, k) = T(0.5);
    return;
  }
  // Ties on the label broken by the security: the stable order, in which category means sum.
  const Member<T>* sorted = stable_sort_by_key(
      members, members + tile.groups, n, [](const Member<T>& e) { return e.label; },
      [](const Member<T>& a, const Member<T>& b) { return a.label < b.label || (a.label == b.label && a.g < b.g); });
  // A NaN residual (an infinity in its category) is a run of its own at the lowest places,
  // in the order the residuals were formed; the numbers follow, ascending.
  std::size_t nans = 0, numbers = 0;
  for (std::size_t a = 0; a < n;) {
    std::size_t b = a + 1;
    while (b < n && sorted[b].label == sorted[a].label) ++b;
    T sum = T(0);
    for (std::size_t i = a; i < b; ++i) sum += sorted[i].value;
    const T mean = sum / static_cast<T>(b - a);
    for (std::size_t i = a; i < b; ++i) {
      const T residual = sorted[i].value - mean;
      if (is_valid(residual)) {
        residuals[numbers++] = {sort_key(residual), sorted[i].g};
      } else {
        tile.out(sorted[i].g, k) = place_value<T>(nans, nans + 1, n);
        ++nans;
      }
    }
    a = b;
  }
  rank_residuals(tile, k, residuals, numbers, nans, n);
}

// The means of the categories come from their sums (category_sums.hpp); a step's residuals are
// then gathered in security order, which ranks them the same as the label order would, ties
// taking one value; a step with a NaN residual goes the long way.
template <class T>
void neutralize_tile(const Tile<T, 2>& tile) noexcept {
  using S = CategorySums<T>;
  S sums;
  const std::size_t sums_bytes = S::layout(tile.groups, tile.width, &sums, tile.scratch);
  const Scratch<T> scratch(tile.groups, tile.scratch + sums_bytes);
  LabelSlots<T> map(sums.table, sums.table_entries, tile.groups);
  const std::size_t used = map_categories(tile, sums, map, 0, tile.steps);
  if (used == S::kFailed) {  // labels that change too often for one map of the tile
    for (std::size_t k = 0; k < tile.steps; ++k) neutralize_step(tile, scratch, k);
    return;
  }
  add_category_sums<false>(tile, sums, 0, tile.steps, used);
  const std::size_t pitch = sums.pitch;
  T* const mean = sums.sum;
  for (std::size_t i = 0; i < used * pitch; ++i) mean[i] = mean[i] / static_cast<T>(sums.count[i]);
  Residual<T>* residuals = scratch.residuals;
  for (std::size_t k = 0; k < tile.steps; ++k) {
    std::size_t n = 0;
    bool nan_residual = false;
    for (std::size_t g = 0; g < tile.groups; ++g) {
      tile.out(g, k) = kNaN<T>;
      std::uint32_t slot = sums.row_slot[g];
      if (slot == S::kVarying) slot = sums.slots[g * pitch + k];
      const T v = tile.in(1, g, k);
      if (slot == S::kNone || !is_valid(v)) continue;
      const T residual = v - mean[slot * pitch + k];
      nan_residual |= !is_valid(residual);
      residuals[n++] = {sort_key(residual), static_cast<std::uint32_t>(g)};
    }
    if (nan_residual) {
      neutralize_step(tile, scratch, k);
      continue;
    }
    if (n == 1) {
      tile.out(residuals[0].g, k) = T(0.5);
      continue;
    }
    rank_residuals(tile, k, residuals, n, 0, n);
  }
}

}  // namespace

template <class T>
Status ta_neutralize(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input) {
  if (auto status = check_lengths(r.size(), input.size(), category.size()); !status) return status;
  PanelShape shape;
  if (auto status = PanelShape::of(r.size(), std::max<std::size_t>(ctx.groups, 1), shape); !status) return status;
  if (shape.groups == 1) {
    // One security per cross-section: 0.5 for a member, NaN otherwise, up to the range end
    // only; the rest of r keeps what it held.
    const std::size_t e = ctx.end_of(r.size());
    for (std::size_t i = 0; i < e; ++i) r[i] = is_valid(input[i]) && is_valid(category[i]) ? T(0.5) : kNaN<T>;
    return kOk;
  }
  const std::size_t sums_bytes = CategorySums<T>::layout(shape.groups, tile_width<T, 2>(shape), nullptr, nullptr);
  run_cross_sections<T, 2>(r, {category, input}, shape, sums_bytes + Scratch<T>::bytes(shape.groups),
                           [](const Tile<T, 2>& tile) { neutralize_tile(tile); });
  return kOk;
}

#define MORVANE_INSTANTIATE(T) \
  template Status ta_neutralize<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
