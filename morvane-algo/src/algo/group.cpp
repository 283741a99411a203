// Rank and z-score within the categories of each time step.

#include <algorithm>
#include <cmath>
#include <limits>

#include "category_sums.hpp"
#include "cross_section.hpp"
#include "lanes.hpp"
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

// The ranks of one category's members at step k, sorted by value: members tied on a value share
// the average of their places.
template <class T>
MORVANE_INLINE void assign_category_ranks(const Tile<T, 2>& tile, std::size_t k, const Labelled<T>* sorted, std::size_t size) noexcept {
  if (size == 1) {
    tile.out(sorted[0].g, k) = T(0.5);
    return;
  }
  const T members = static_cast<T>(size);
  for (std::size_t s = 0; s < size;) {
    std::size_t x = s + 1;
    while (x < size && sorted[x].value == sorted[s].value) ++x;
    const T value = (static_cast<T>(s + x + 1) * T(0.5)) / members;
    for (std::size_t i = s; i < x; ++i) tile.out(sorted[i].g, k) = value;
    s = x;
  }
}

// Whether every security holds one label (or none) over the tile's steps.
template <class T>
bool labels_held(const Tile<T, 2>& tile) noexcept {
  for (std::size_t g = 0; g < tile.groups; ++g) {
    if (!holds_one_label(tile.row(0, g), tile.steps)) return false;
  }
  return true;
}

// Scratch of group_rank: two lists of entries, and for tiles whose labels hold, the securities
// in category order and where each category starts.
template <class T>
std::size_t group_rank_scratch(std::size_t groups) noexcept {
  return 2 * groups * sizeof(Labelled<T>) + (2 * groups + 1) * sizeof(std::uint32_t);
}

// A tile whose securities hold their labels (sectors): the securities are put in category order
// once, and each step sorts the values of each category alone.
template <class T>
void group_rank_held(const Tile<T, 2>& tile) noexcept {
  const std::size_t groups = tile.groups;
  auto* entries = tile.template scratch_as<Labelled<T>>();
  Labelled<T>* spare = entries + groups;
  auto* order = reinterpret_cast<std::uint32_t*>(spare + groups);  // the securities by category
  std::uint32_t* first = order + groups;  // where each category starts in order, then the end
  auto label = [](const Labelled<T>& e) { return e.label; };
  auto value = [](const Labelled<T>& e) { return e.value; };

  std::size_t n = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const T c = tile.in(0, g, 0);
    if (is_valid(c)) entries[n++] = {sort_key(c), 0, static_cast<std::uint32_t>(g)};
  }
  const Labelled<T>* sorted;
  if constexpr (sizeof(T) == 8) {
    detail::bucket_sort(entries, spare, n, label);
    sorted = spare;
  } else {
    sorted = stable_sort_by_key(entries, spare, n, label, [](const Labelled<T>& a, const Labelled<T>& b) {
      return a.label < b.label || (a.label == b.label && a.g < b.g);
    });
  }
  std::size_t categories = 0;
  for_each_category(sorted, n, [&](std::size_t a, std::size_t) { first[categories++] = static_cast<std::uint32_t>(a); });
  first[categories] = static_cast<std::uint32_t>(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = sorted[i].g;

  for (std::size_t k = 0; k < tile.steps; ++k) {
    for (std::size_t g = 0; g < groups; ++g) tile.out(g, k) = kNaN<T>;
    for (std::size_t c = 0; c < categories; ++c) {
      std::size_t m = 0;
      for (std::size_t i = first[c]; i < first[c + 1]; ++i) {
        const T v = tile.in(1, order[i], k);
        if (is_valid(v)) spare[m++] = {0, sort_key(v), order[i]};
      }
      if (m == 0) continue;
      // A category's list is short: buckets, in either width (the byte passes pay on long lists).
      detail::bucket_sort(spare, entries, m, value);
      assign_category_ranks(tile, k, entries, m);
    }
  }
}

template <class T>
void group_rank_tile(const Tile<T, 2>& tile) noexcept {
  if (labels_held(tile)) return group_rank_held(tile);
  auto* entries = tile.template scratch_as<Labelled<T>>();
  for (std::size_t k = 0; k < tile.steps; ++k) {
    std::size_t n = 0;
    for (std::size_t g = 0; g < tile.groups; ++g) {
      const T c = tile.in(0, g, k), v = tile.in(1, g, k);
      tile.out(g, k) = kNaN<T>;
      if (is_valid(c) && is_valid(v)) entries[n++] = {sort_key(c), sort_key(v), static_cast<std::uint32_t>(g)};
    }
    // By label, then value; members tied on both get one value, so their order does not matter.
    Labelled<T>* spare = entries + tile.groups;
    const Labelled<T>* sorted;
    if constexpr (sizeof(T) == 8) {
      // Doubles: into categories by the buckets of the labels, then each category by the
      // buckets of its values (see assign_by_runs).
      auto label = [](const Labelled<T>& e) { return e.label; };
      auto value = [](const Labelled<T>& e) { return e.value; };
      detail::bucket_sort(entries, spare, n, label);
      for_each_category(spare, n, [&](std::size_t a, std::size_t b) {
        detail::bucket_sort(spare + a, entries + a, b - a, value);
      });
      sorted = entries;
    } else {
      // A short list is sorted by both at once; a long one by value, then stably by label.
      auto before = [](const Labelled<T>& a, const Labelled<T>& b) {
        return a.label < b.label || (a.label == b.label && a.value < b.value);
      };
      Labelled<T>* by_value =
          stable_sort_by_key(entries, spare, n, [](const Labelled<T>& e) { return e.value; }, before);
      sorted = n < kShortList ? by_value
                              : stable_sort_by_key(by_value, by_value == entries ? spare : entries, n,
                                                   [](const Labelled<T>& e) { return e.label; }, before);
    }
    for_each_category(sorted, n, [&](std::size_t a, std::size_t b) { assign_category_ranks(tile, k, sorted + a, b - a); });
  }
}

#if MORVANE_WIDE_LANES
// The scores of positions 0 … whole − 1 of a row whose label changes (slots per position), 512
// bits at a time: each lane fetches its slot's mean and deviation by index (a negative deviation
// marks a flat category); a lane without a slot fetches slot 0's and is set to NaN. Returns
// `whole`.
inline std::size_t varying_scores_wide(float* out, const float* v, const std::uint32_t* row, const float* mean,
                                       const float* dev, std::size_t pitch, std::size_t whole) noexcept {
  constexpr std::uint32_t kNone = CategorySums<float>::kNone;
  const __m512i none_slot = _mm512_set1_epi32(static_cast<int>(kNone)), stride = _mm512_set1_epi32(static_cast<int>(pitch));
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512 nan = _mm512_set1_ps(kNaN<float>);
  const __mmask16 all = 0xffff;  // the masked gathers: the plain ones trip GCC's uninitialised-use warning
  for (std::size_t k = 0; k < whole; k += 16) {
    __m512i slot = _mm512_loadu_si512(row + k);
    const __mmask16 none = _mm512_cmpeq_epi32_mask(slot, none_slot);
    slot = _mm512_maskz_mov_epi32(static_cast<__mmask16>(~none), slot);
    const __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(slot, stride), _mm512_add_epi32(lane, _mm512_set1_epi32(static_cast<int>(k))));
    const __m512 x = _mm512_loadu_ps(v + k);
    const __m512 d = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), all, at, dev, 4);
    __m512 z = _mm512_div_ps(_mm512_sub_ps(x, _mm512_mask_i32gather_ps(_mm512_setzero_ps(), all, at, mean, 4)), d);
    z = _mm512_mask_mov_ps(z, _mm512_cmp_ps_mask(d, _mm512_setzero_ps(), _CMP_LT_OQ), _mm512_setzero_ps());
    const __mmask16 member = static_cast<__mmask16>(_mm512_cmp_ps_mask(x, x, _CMP_ORD_Q) & ~none);
    _mm512_storeu_ps(out + k, _mm512_mask_mov_ps(nan, member, z));
  }
  return whole;
}

inline std::size_t varying_scores_wide(double* out, const double* v, const std::uint32_t* row, const double* mean,
                                       const double* dev, std::size_t pitch, std::size_t whole) noexcept {
  constexpr std::uint32_t kNone = CategorySums<double>::kNone;
  const __m256i none_slot = _mm256_set1_epi32(static_cast<int>(kNone)), stride = _mm256_set1_epi32(static_cast<int>(pitch));
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m512d nan = _mm512_set1_pd(kNaN<double>);
  const __mmask8 all = 0xff;
  for (std::size_t k = 0; k < whole; k += 8) {
    __m256i slot = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k));
    const __mmask8 none = _mm256_cmpeq_epi32_mask(slot, none_slot);
    slot = _mm256_maskz_mov_epi32(static_cast<__mmask8>(~none), slot);
    const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(slot, stride), _mm256_add_epi32(lane, _mm256_set1_epi32(static_cast<int>(k))));
    const __m512d x = _mm512_loadu_pd(v + k);
    const __m512d d = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), all, at, dev, 8);
    __m512d z = _mm512_div_pd(_mm512_sub_pd(x, _mm512_mask_i32gather_pd(_mm512_setzero_pd(), all, at, mean, 8)), d);
    z = _mm512_mask_mov_pd(z, _mm512_cmp_pd_mask(d, _mm512_setzero_pd(), _CMP_LT_OQ), _mm512_setzero_pd());
    const __mmask8 member = static_cast<__mmask8>(_mm512_cmp_pd_mask(x, x, _CMP_ORD_Q) & ~none);
    _mm512_storeu_pd(out + k, _mm512_mask_mov_pd(nan, member, z));
  }
  return whole;
}
#endif

// Scores of steps k0 … k1 − 1 of the tile from the sums of their categories. Returns the slots
// used, or kFailed / kSplit from map_categories (nothing written).
template <class T>
std::size_t group_zscore_run(const Tile<T, 2>& tile, const CategorySums<T>& s, LabelSlots<T>& map, std::size_t k0,
                             std::size_t k1, std::size_t most_varying = ~std::size_t{0}) noexcept {
  using S = CategorySums<T>;
  constexpr std::size_t V = kVectorBytes / sizeof(T);
  using L = Lanes<T, V>;
  using Value = typename L::Value;
  using Count = typename S::Count;
  typedef Count CountVector __attribute__((vector_size(V * sizeof(Count)), aligned(alignof(Count)), may_alias));
  const std::size_t width = k1 - k0, whole = width / V * V, pitch = s.pitch;

  const std::size_t used = map_categories(tile, s, map, k0, k1, most_varying);
  if (used == S::kFailed || used == S::kSplit) return used;
  add_category_sums<true>(tile, s, k0, k1, used);
  T* const all_sum = s.sum;  // the mean of each slot and step, after the next walk
  T* const all_sum_sq = s.sum_sq;  // the deviation to divide by, or −1 where the scores are 0

  // Per slot and step: the mean and the deviation to divide by, a flat category (every member
  // 0), or a NaN mean where the category has fewer than two members. A deviation is never
  // negative (the square root of a variance of −ε or more, or 1), so −1 marks the flat ones;
  // the scores then read one array less.
  const T eps = std::numeric_limits<T>::epsilon();
  for (std::size_t i = 0; i < used * pitch; i += V) {
    const Value n = L::to_value(*reinterpret_cast<const CountVector*>(s.count + i));
    const Value sum = L::load(s.sum + i), sum_sq = L::load(s.sum_sq + i);
    const Value w = (sum_sq - (sum * sum) / n) / (n - L::splat(T(1)));
    const auto pair = L::greater(n, L::splat(T(1)));
    const auto flat = L::both(pair, L::both(L::less(w, L::splat(eps)), L::greater(w, L::splat(-eps))));
    // A variance below −ε (rounding only) has no square root: its members get NaN.
    L::store(s.sum + i, L::select(pair, sum / n, L::splat(kNaN<T>)));
    L::store(s.sum_sq + i, L::select(flat, L::splat(T(-1)), L::select(pair, L::sqrt(w), L::splat(T(1)))));
  }

  const Value nan = L::splat(kNaN<T>), zero = L::splat(T(0));
  [[maybe_unused]] const bool gathers = used * pitch < (std::size_t{1} << 31);  // indices of 32 bits
  for (std::size_t g = 0; g < tile.groups; ++g) {
    const std::uint32_t slot = s.row_slot[g];
    // The values again, where labels change: their tiles are narrow, rows a few lines long, too
    // short for the processor to stream ahead on its own.
    if (slot == S::kVarying) prefetch_row_ahead<Reads::once>(tile, 1, g, k0, width);
    T* out = tile.out_row(g) + k0;
    if (slot == S::kNone) {
      std::fill_n(out, width, kNaN<T>);
      continue;
    }
    const T* v = tile.row(1, g) + k0;
    if (slot != S::kVarying) {
      const T* mean = s.sum + slot * pitch;
      const T* dev = s.sum_sq + slot * pitch;
      std::size_t k = 0;
      for (; k < whole; k += V) {
        const Value x = L::load(v + k), d = L::load(dev + k);
        const Value z = L::select(L::less(d, zero), zero, (x - L::load(mean + k)) / d);
        L::store(out + k, L::select(L::valid(x), z, nan));
      }
      for (; k < width; ++k) out[k] = !is_valid(v[k]) ? kNaN<T> : dev[k] < T(0) ? T(0) : (v[k] - mean[k]) / dev[k];
      continue;
    }
    const std::uint32_t* row = s.slots + g * pitch;
    std::size_t k = 0;
#if MORVANE_WIDE_LANES
    if (gathers) k = varying_scores_wide(out, v, row, all_sum, all_sum_sq, pitch, whole);
#endif
    for (; k < width; ++k) {
      if (row[k] == S::kNone || !is_valid(v[k])) {
        out[k] = kNaN<T>;
        continue;
      }
      const std::size_t at = row[k] * pitch + k;
      out[k] = all_sum_sq[at] < T(0) ? T(0) : (v[k] - all_sum[at]) / all_sum_sq[at];
    }
  }
  return used;
}

// Scores the steps of a tile (or strip) in one run, or in a run per step when its labels need
// more slots than one map of the run holds. Returns kSplit, with nothing written, when more than
// `most_varying` securities change label within it.
template <class T>
std::size_t group_zscore_steps(const Tile<T, 2>& tile, std::size_t most_varying = ~std::size_t{0}) noexcept {
  using S = CategorySums<T>;
  S s;
  S::layout(tile.groups, tile.width, &s, tile.scratch);
  LabelSlots<T> map(s.table, s.table_entries, tile.groups);
  const std::size_t used = group_zscore_run(tile, s, map, 0, tile.steps, most_varying);
  if (used == S::kFailed) {
    for (std::size_t k = 0; k < tile.steps; ++k) group_zscore_run(tile, s, map, k, k + 1);
  }
  return used;
}

// A strip of the panel (run_strips) is scored in one run while its securities keep their
// labels; the sums of its steps are then a few vectors per security. Labels that change in more
// than an eighth of the rows scatter the strip's values over its sums one position at a time,
// which pays only while those sums stay in the first-level cache: such a strip is scored in
// tiles of `tile_steps` steps, the sums of a tile at a time, still in place (copying the tiles
// out and back measured 1.2x slower).
template <class T>
void group_zscore_strip(const Tile<T, 2>& strip, std::size_t tile_steps) noexcept {
  if (group_zscore_steps(strip, strip.groups / 8) != CategorySums<T>::kSplit) return;
  const std::size_t tiles = (strip.steps + tile_steps - 1) / tile_steps;
  const std::size_t steps = (strip.steps + tiles - 1) / tiles;  // tiles of about equal widths
  for (std::size_t k0 = 0; k0 < strip.steps; k0 += steps) {
    const Tile<T, 2> tile{strip.groups, std::min(steps, strip.steps - k0), steps, strip.pitch,
                          {strip.inputs[0] + k0, strip.inputs[1] + k0}, strip.output + k0, strip.scratch};
    group_zscore_steps(tile);
  }
}

// The panel of a group kernel: r, the labels and the values of one length, G securities.
template <class T>
Status group_panel(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input,
                   PanelShape& shape) noexcept {
  if (auto status = check_lengths(r.size(), input.size(), category.size()); !status) return status;
  return PanelShape::of(r.size(), std::max<std::size_t>(ctx.groups, 1), shape);
}

}  // namespace

template <class T>
Status ta_group_rank(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input) {
  PanelShape shape;
  if (auto status = group_panel(ctx, r, category, input, shape); !status) return status;
  run_cross_sections<T, 2>(r, {category, input}, shape, group_rank_scratch<T>(shape.groups),
                           [](const Tile<T, 2>& tile) { group_rank_tile(tile); });
  return kOk;
}

template <class T>
Status ta_group_zscore(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input) {
  PanelShape shape;
  if (auto status = group_panel(ctx, r, category, input, shape); !status) return status;
  // The tiles of strips whose labels change: the copied tiles' width measured best (their sums
  // about fill the first-level cache at 30 categories). Whole tiles to a strip.
  const std::size_t tile_steps = tile_width<T, 2>(shape);
  const std::size_t width = balanced_strip_width(shape, strip_width<T>(shape), tile_steps);
  const std::size_t scratch = CategorySums<T>::layout(shape.groups, width, nullptr, nullptr);
  run_strips<T, 2>(r, {category, input}, shape, width, scratch,
                   [tile_steps](const Tile<T, 2>& strip) { group_zscore_strip(strip, tile_steps); });
  return kOk;
}

#define MORVANE_INSTANTIATE(T)                                                                              \
  template Status ta_group_rank<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>);   \
  template Status ta_group_zscore<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
