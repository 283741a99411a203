#pragma once
// The categories of a run of steps of a tile, and the sums of each: what group_zscore and
// neutralize need of a category is its sums, and a category's members are its securities in
// ascending order, so walking the securities in order and adding each value to its category's
// sums adds the same values in the same order as a list sorted by label would. A run of steps is
// walked security by security, a row of the tile at a time, the sums of the run's steps side by
// side; a security whose label holds over the run (sectors, mostly) adds its whole row to one
// slot's sums in vector lanes. A lane that takes no value adds +0, which leaves its sums as they
// are (they start at +0 and, rounding to nearest, never become −0). Labels that change inside the
// run are mapped position by position.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "cross_section.hpp"
#include "frame.hpp"
#include "lanes.hpp"

namespace morvane::algo::MORVANE_ISA {

// Labels of a run of steps mapped to slots 0, 1, …: equal labels (by ==) share a slot over the
// whole run. Open addressing on the label's key; a stamp per entry marks the map it belongs to,
// so that a new map (clear, before every run) costs nothing but a new stamp.
template <class T>
class LabelSlots {
 public:
  struct Entry {
    SortKey<T> key;
    std::uint32_t slot;
    std::uint32_t stamp;
  };
  static constexpr std::uint32_t kFull = ~std::uint32_t{0};

  // Room for `capacity` slots in a table of at least twice as many entries.
  static std::size_t entries_for(std::size_t capacity) noexcept { return std::bit_ceil(2 * capacity + 2); }

  LabelSlots(Entry* table, std::size_t entries, std::size_t capacity) noexcept
      : table_(table), mask_(entries - 1), shift_(64 - std::countr_zero(entries)), capacity_(capacity) {
    std::fill_n(table_, entries, Entry{0, 0, 0});
  }

  void clear() noexcept {
    used_ = 0;
    if (++stamp_ == 0) {  // stamps wrapped: entries of old maps could pass for the new one
      std::fill_n(table_, mask_ + 1, Entry{0, 0, 0});
      stamp_ = 1;
    }
  }
  std::uint32_t used() const noexcept { return used_; }
  std::size_t capacity() const noexcept { return capacity_; }

  // The slot of a label (a number), or kFull when it would need a slot past the capacity.
  std::uint32_t slot_of(T label) noexcept {
    const SortKey<T> key = sort_key(label);
    // The high bits of the product: labels such as 1.0, 2.0, … differ only in their high bits,
    // and the low bits of a product depend only on the low bits of the key.
    std::size_t at = static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_);
    for (;; at = (at + 1) & mask_) {
      Entry& e = table_[at];
      if (e.stamp != stamp_) {
        if (used_ == capacity_) return kFull;
        e = {key, used_, stamp_};
        return used_++;
      }
      if (e.key == key) return e.slot;
    }
  }

 private:
  Entry* table_;
  std::size_t mask_;
  int shift_;  // 64 − log2(entries)
  std::size_t capacity_;
  std::uint32_t stamp_ = 0;
  std::uint32_t used_ = 0;
};

// The working buffers of a task.
template <class T>
struct CategorySums {
  using Map = LabelSlots<T>;
  using Count = std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t>;
  static constexpr std::uint32_t kNone = LabelSlots<T>::kFull - 1;     // not a member
  static constexpr std::uint32_t kVarying = LabelSlots<T>::kFull - 2;  // row_slot: see slots
  static constexpr std::size_t kFailed = ~std::size_t{0};
  static constexpr std::size_t kSplit = kFailed - 1;

  std::uint32_t* row_slot;  // per security: its slot over the run, kVarying or kNone
  std::uint32_t* slots;     // per position of a varying row (pitch `pitch`): slot or kNone
  T* sum;                   // per slot, `pitch` steps each (the kernel may then reuse them)
  T* sum_sq;                // likewise
  Count* count;             // likewise
  typename Map::Entry* table;
  std::size_t table_entries;
  std::size_t pitch;

  // One slot per security covers any single step, so a run that needs more is split into steps.
  static std::size_t layout(std::size_t groups, std::size_t width, CategorySums* to, std::byte* at) noexcept {
    const std::size_t pitch = (width + 15) / 16 * 16;
    const std::size_t entries = Map::entries_for(groups);
    std::size_t bytes = 0;
    auto take = [&](auto*& p, std::size_t n) {
      using E = std::remove_reference_t<decltype(*p)>;
      bytes = (bytes + 63) / 64 * 64;
      if (to != nullptr) p = reinterpret_cast<E*>(at + bytes);
      bytes += n * sizeof(E);
    };
    CategorySums sizes{};  // where nothing is laid out, only the sizes count
    CategorySums& s = to != nullptr ? *to : sizes;
    take(s.row_slot, groups);
    take(s.slots, groups * pitch);
    take(s.sum, groups * pitch);
    take(s.sum_sq, groups * pitch);
    take(s.count, groups * pitch);
    take(s.table, entries);
    s.table_entries = entries;
    s.pitch = pitch;
    return bytes;
  }
};

// The steps of a strip (run_strips) for the category kernels: the longer a strip's rows, the
// better the processor streams them (1.5x from 64 steps to 512 on 1000 securities), but the
// sums of CategorySums hold a slot per security at every step of the strip, and a task's buffers
// are kept within 8 MB.
template <class T>
std::size_t strip_width(PanelShape shape) noexcept {
  constexpr std::size_t kBudget = std::size_t{8} << 20, kMostSteps = 512;
  const std::size_t per_step = shape.groups * (sizeof(std::uint32_t) + 3 * sizeof(T));
  const std::size_t width = std::clamp<std::size_t>(kBudget / per_step / 16 * 16, 16, kMostSteps);
  return std::min(width, shape.steps);
}

// Whether the labels c[0 … width) are one label (== also joins −0 and +0), or all NaN.
template <class T>
bool holds_one_label(const T* c, std::size_t width) noexcept {
  constexpr std::size_t V = kVectorBytes / sizeof(T);
  using L = Lanes<T, V>;
  const T first = c[0];
  std::size_t k = 0;
  if (!is_valid(first)) {
    for (; k < width; ++k) {
      if (is_valid(c[k])) return false;
    }
    return true;
  }
  const typename L::Value f = L::splat(first);
  for (; k + V <= width; k += V) {
    if (!L::all(L::equal(L::load(c + k), f))) return false;
  }
  for (; k < width; ++k) {
    if (!(c[k] == first)) return false;
  }
  return true;
}

// Asks for steps k0 … k0 + width − 1 of input j's row kAhead rows after row g. Rows lie a series
// apart, too far for the processor to guess the next (a narrow tile's rows, mostly), so the
// passes that first read a tile's rows ask for them a few rows ahead. A row read once is asked
// for as passing through; one that a later pass reads again, to be kept in the second-level
// cache: passing through, it left the first-level cache for memory, and group_zscore on labels
// held per security took 1.5x the time.
enum class Reads { once, again };

template <Reads R, class T>
inline void prefetch_row_ahead(const Tile<T, 2>& tile, std::size_t j, std::size_t g, std::size_t k0,
                               std::size_t width) noexcept {
  if (g + detail::kAhead >= tile.groups) return;
  constexpr int locality = R == Reads::again ? 2 : 0;
  detail::prefetch_row<false, const T, locality>(tile.row(j, g + detail::kAhead) + k0, width * sizeof(T));
}

// Labels that are all NaN or whole numbers from 0 to below `limit` (category codes) are their
// own slots, with no map. Sets row_slot of the rows that hold a label and the slots of the rows
// whose label changes, in one walk over the labels, and returns one more than the largest code
// (0 when there is none); or kNotCodes at the first label that is not a code, row_slot and slots
// then set in part (the map sets them all again). A whole number c in that range comes back
// unchanged from (c + 2^m) − 2^m, m the width of the significand, which rounds anything else.
inline constexpr std::size_t kNotCodes = ~std::size_t{0};

template <class T>
std::size_t map_codes(const Tile<T, 2>& tile, const CategorySums<T>& s, std::size_t k0, std::size_t k1,
                      std::size_t limit) noexcept {
  using S = CategorySums<T>;
  constexpr std::size_t V = kVectorBytes / sizeof(T);
  using L = Lanes<T, V>;
  using Value = typename L::Value;
  const T round = T(1) / std::numeric_limits<T>::epsilon();  // 2^m
  const T bound = static_cast<T>(std::min<std::size_t>(limit, std::size_t{1} << (std::numeric_limits<T>::digits - 2)));
  auto is_code = [&](T x) { return (x + round) - round == x && x < bound && !(x < T(0)); };
  const std::size_t width = k1 - k0, whole = width / V * V;
  const Value r = L::splat(round), b = L::splat(bound), zero = L::splat(T(0));
  // A block converts as signed 32-bit numbers, its NaN labels as −2, whose bits are kNone.
  typedef std::int32_t SlotVector __attribute__((vector_size(V * sizeof(std::int32_t)), aligned(alignof(std::int32_t)), may_alias));
  static_assert(static_cast<std::int32_t>(S::kNone) == -2);
  const Value none = L::splat(T(-2));
  Value largest = L::splat(T(-1));
  T top = T(-1);
  for (std::size_t g = 0; g < tile.groups; ++g) {
    const std::uint32_t held = s.row_slot[g];
    if (held == S::kNone) continue;
    const T* c = tile.row(0, g) + k0;
    if (held != S::kVarying) {
      if (!is_code(c[0])) return kNotCodes;
      s.row_slot[g] = static_cast<std::uint32_t>(c[0]);
      top = std::max(top, c[0]);
      continue;
    }
    prefetch_row_ahead<Reads::once>(tile, 0, g, k0, width);  // see map_categories
    std::uint32_t* row = s.slots + g * s.pitch;
    std::size_t k = 0;
    for (; k < whole; k += V) {
      const Value x = L::load(c + k);
      const auto code = L::both(L::equal((x + r) - r, x), L::both(L::less(x, b), L::invert(L::less(x, zero))));
      if (!L::all(code | L::invert(L::valid(x)))) return kNotCodes;
      largest = L::select(L::greater(x, largest), x, largest);  // NaN is never greater
      *reinterpret_cast<SlotVector*>(row + k) = __builtin_convertvector(L::select(L::valid(x), x, none), SlotVector);
    }
    for (; k < width; ++k) {
      const T x = c[k];
      if (!is_valid(x)) {
        row[k] = S::kNone;
        continue;
      }
      if (!is_code(x)) return kNotCodes;
      top = std::max(top, x);
      row[k] = static_cast<std::uint32_t>(x);
    }
  }
  for (std::size_t lane = 0; lane < V; ++lane) top = std::max(top, largest[lane]);
  return static_cast<std::size_t>(top + T(1));
}

// Maps the labels of steps k0 … k1 − 1 to slots (row_slot, and slots for the rows whose label
// changes): the number of slots used; kFailed when they need more than the map holds; kSplit,
// with nothing mapped, when more than `most_varying` rows change label within the steps.
template <class T>
std::size_t map_categories(const Tile<T, 2>& tile, const CategorySums<T>& s, LabelSlots<T>& map, std::size_t k0,
                           std::size_t k1, std::size_t most_varying = ~std::size_t{0}) noexcept {
  using S = CategorySums<T>;
  const std::size_t width = k1 - k0, pitch = s.pitch;

  // Which rows hold one label over the steps: they are mapped by it.
  std::size_t varying = 0;
  bool last_held = true;
  for (std::size_t g = 0; g < tile.groups; ++g) {
    // The labels are first read here, but only a row that holds its label is read whole. The
    // rows whose label changes are asked for by the walk that maps them, a row ahead of its
    // own: asked for here, the rows of a whole tile went at once, far ahead of their reads (1.6x
    // the time on labels redrawn at every step). Rows tend to be alike: the last row tells.
    if (last_held) prefetch_row_ahead<Reads::once>(tile, 0, g, k0, width);
    const T* c = tile.row(0, g) + k0;
    const bool same = holds_one_label(c, width);
    last_held = same;
    s.row_slot[g] = same ? (is_valid(c[0]) ? 0 : S::kNone) : S::kVarying;
    if (!same && ++varying > most_varying) return S::kSplit;
  }

  if (const std::size_t codes = map_codes(tile, s, k0, k1, map.capacity()); codes != kNotCodes) return codes;
  map.clear();
  for (std::size_t g = 0; g < tile.groups; ++g) {
    const T* c = tile.row(0, g) + k0;
    if (s.row_slot[g] == S::kNone) continue;
    if (s.row_slot[g] != S::kVarying) {
      const std::uint32_t slot = map.slot_of(c[0]);
      if (slot == LabelSlots<T>::kFull) return S::kFailed;
      s.row_slot[g] = slot;
      continue;
    }
    prefetch_row_ahead<Reads::once>(tile, 0, g, k0, width);
    std::uint32_t* row = s.slots + g * pitch;
    T last = kNaN<T>;
    std::uint32_t last_slot = S::kNone;
    for (std::size_t k = 0; k < width; ++k) {
      const T label = c[k];
      if (!(label == last)) {  // a NaN label never equals: kNone stays kNone
        last = label;
        last_slot = is_valid(label) ? map.slot_of(label) : S::kNone;
        if (last_slot == LabelSlots<T>::kFull) return S::kFailed;
      }
      row[k] = last_slot;
    }
  }

  return map.used();
}

// The float32 sums of group_zscore where no row holds its label over the steps (labels redrawn
// at every step): every value goes to its slot's sums at its step on its own. The sums of a slot
// and step are kept together, one vector {sum, sum of squares, count, 0}, so that a value
// updates one line with one load and one store where the arrays take a line each (0.87–0.95x
// the time); they are laid out as the arrays after. The vectors take the room of `sum` (4·used
// ≤ G of them) and are laid out in ascending order, each read before its first element is
// written over. Float64 keeps the arrays: its vectors, twice as wide, outgrow the first-level
// cache (1.08–1.14x the time), and the sum and the count of neutralize took as long together
// as apart. Returns false, with nothing done, where a row holds its label, the vectors would
// not fit or a count could pass the integers a float holds exactly.
template <class T>
bool add_interleaved_sums(const Tile<T, 2>& tile, const CategorySums<T>& s, std::size_t k0, std::size_t k1,
                          std::size_t used) noexcept {
  using S = CategorySums<T>;
  typedef T Sums __attribute__((vector_size(4 * sizeof(T)), may_alias));
  const std::size_t groups = tile.groups, width = k1 - k0, pitch = s.pitch;
  if (4 * used > groups || groups > (std::size_t{1} << std::numeric_limits<T>::digits)) return false;
  for (std::size_t g = 0; g < groups; ++g) {
    if (s.row_slot[g] != S::kVarying && s.row_slot[g] != S::kNone) return false;
  }
  Sums* const sums = reinterpret_cast<Sums*>(s.sum);
  std::fill_n(sums, used * pitch, Sums{});
  for (std::size_t g = 0; g < groups; ++g) {
    prefetch_row_ahead<Reads::again>(tile, 1, g, k0, width);
    if (s.row_slot[g] == S::kNone) continue;
    const T* v = tile.row(1, g) + k0;
    const std::uint32_t* row = s.slots + g * pitch;
    for (std::size_t k = 0; k < width; ++k) {
      const T x = v[k];
      if (row[k] == S::kNone || !is_valid(x)) continue;
      sums[row[k] * pitch + k] += Sums{x, x * x, T(1), T(0)};
    }
  }
  for (std::size_t i = 0; i < used * pitch; ++i) {
    const Sums at = sums[i];
    s.sum[i] = at[0];
    s.sum_sq[i] = at[1];
    s.count[i] = static_cast<typename S::Count>(at[2]);
  }
  return true;
}

// The sums (with Squares, also of the squares) and the member counts of every slot at steps
// k0 … k1 − 1, into sum, sum_sq and count at slot·pitch + step.
template <bool Squares, class T>
void add_category_sums(const Tile<T, 2>& tile, const CategorySums<T>& s, std::size_t k0, std::size_t k1,
                       std::size_t used) noexcept {
  using S = CategorySums<T>;
  constexpr std::size_t V = kVectorBytes / sizeof(T);
  using L = Lanes<T, V>;
  using Value = typename L::Value;
  using Count = typename S::Count;
  typedef Count CountVector __attribute__((vector_size(V * sizeof(Count)), aligned(alignof(Count)), may_alias));
  const std::size_t width = k1 - k0, whole = width / V * V, pitch = s.pitch;
  if constexpr (Squares && sizeof(T) == 4) {
    if (add_interleaved_sums(tile, s, k0, k1, used)) return;
  }
  T* const all_sum = s.sum;
  T* const all_sum_sq = s.sum_sq;
  Count* const all_count = s.count;
  std::fill_n(all_sum, used * pitch, T(0));
  if constexpr (Squares) std::fill_n(all_sum_sq, used * pitch, T(0));
  std::fill_n(all_count, used * pitch, Count(0));
  const Value zero = L::splat(T(0));
  for (std::size_t g = 0; g < tile.groups; ++g) {
    const std::uint32_t slot = s.row_slot[g];
    // The values are first read here, and the kernels read them again: they are kept in the
    // second-level cache. Kept there, the float64 values of labels redrawn at every step (narrow
    // tiles whose labels, values, slots and scores about fill that cache) took group_zscore
    // 0.83–0.85x the time of letting them pass through, on cores with 4 MB of it (an earlier
    // build had measured 1.14x).
    prefetch_row_ahead<Reads::again>(tile, 1, g, k0, width);
    if (slot == S::kNone) continue;
    const T* v = tile.row(1, g) + k0;
    if (slot != S::kVarying) {
      T* sum = s.sum + slot * pitch;
      T* sum_sq = s.sum_sq + slot * pitch;
      Count* count = s.count + slot * pitch;
      std::size_t k = 0;
      for (; k < whole; k += V) {
        const Value x = L::load(v + k);
        const auto valid = L::valid(x);
        const Value take = L::select(valid, x, zero);
        L::store(sum + k, L::load(sum + k) + take);
        if constexpr (Squares) L::store(sum_sq + k, L::load(sum_sq + k) + take * take);
        *reinterpret_cast<CountVector*>(count + k) -= valid;  // a set lane is −1
      }
      for (; k < width; ++k) {
        if (is_valid(v[k])) {
          sum[k] += v[k];
          if constexpr (Squares) sum_sq[k] += v[k] * v[k];
          ++count[k];
        }
      }
      continue;
    }
    const std::uint32_t* row = s.slots + g * pitch;
    for (std::size_t k = 0; k < width; ++k) {
      if (row[k] == S::kNone || !is_valid(v[k])) continue;
      const std::size_t at = row[k] * pitch + k;
      all_sum[at] += v[k];
      if constexpr (Squares) all_sum_sq[at] += v[k] * v[k];
      ++all_count[at];
    }
  }

}

}  // namespace morvane::algo::MORVANE_ISA
