// Rolling quantile with linear interpolation between neighbouring order statistics.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "frame.hpp"
#include "isa.hpp"
#include "morvane/algo/kernels.hpp"
#include "scratch.hpp"
#include "sorted_window.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// The value written for a window of c ≥ 1 valid values: the order statistic at (c − 1)·q, or the
// interpolation between it and the next one. at(k) gives the k-th smallest (0-based) and the one
// after it (where k + 1 < c). The place and the weight are kept for the last c, which mostly
// stays the same from one position to the next.
template <class T>
class Interpolation {
 public:
  explicit Interpolation(T q) noexcept : q_(q) {}

  template <class At>
  MORVANE_INLINE T operator()(std::size_t c, At&& at) noexcept {
    if (c != c_) {
      c_ = c;
      const T pos = static_cast<T>(c - 1) * q_;
      const T lo = std::floor(pos);
      frac_ = pos - lo;
      a_ = std::min(static_cast<std::size_t>(lo), c - 1);
    }
    const auto [va, next] = at(a_);
    if (frac_ == 0) return va;  // the order statistic itself, also where its neighbour is infinite
    const T vb = a_ + 1 < c ? next : va;
    return (T(1) - frac_) * va + frac_ * vb;
  }

 private:
  T q_;
  std::size_t c_ = 0;  // no window of 0 values is interpolated
  std::size_t a_ = 0;
  T frac_ = 0;
};

// The valid values of a run of consecutive positions (a chunk), in ascending order with equal
// values in position order, each a node of a doubly linked list in that order. Node k = 1 … m
// holds the k-th smallest; node 0 is the head and m + 1 the tail, both without a value. A chunk
// leaves the window position by position (unlink) while the next one enters (relink): the next
// chunk's list is emptied in reverse position order once built, so relinking in position order
// undoes exactly those removals and every relinked node finds its neighbours where it left them.
template <class T>
struct SortedChunk {
  using Node = std::uint32_t;
  T* value = nullptr;      // by node
  Node* prev = nullptr;    // by node
  Node* next = nullptr;    // by node
  Node* node = nullptr;    // by position in the chunk; 0 for NaN
  std::size_t length = 0;  // positions
  Node tail = 1;

  // Scratch of the sort: the valid values in position order and their positions, and the number
  // of values below each, with room for whole tiles of vectors. Doubles also have room for their
  // values rounded to floats and the counts of those (unused for floats).
  struct Entry {
    T value;
    Node k;  // of the value in position order
  };
  struct Sorting {
    T* values;
    Node* positions;
    typename Counts<T>::Int* below;
    Entry* runs;  // two arrays of room entries each
    float* narrow;
    std::int32_t* narrow_below;
    std::size_t room;
  };
  static constexpr std::size_t kTile = 4 * kLanes<T>;
  static std::size_t sorting_room(std::size_t values) noexcept { return (values / kTile + 1) * kTile; }

  // Sorts the valid values of x[0 … len − 1] into the list, all linked when `linked`, else all
  // unlinked (the list empty).
  void build(const T* x, std::size_t len, bool linked, const Sorting& sorting) noexcept {
    length = len;
    Node m = 0;
    for (std::size_t p = 0; p < len; ++p) {
      node[p] = 0;
      if (is_valid(x[p])) {
        sorting.values[m] = x[p];
        sorting.positions[m++] = static_cast<Node>(p);
      }
    }
    tail = m + 1;
    value[0] = value[tail] = T(0);  // read where a cut is looked at past either end, then unused
    if (!(narrowing_pays(m) && sort_by_narrow_counting(m, sorting))) {
      if (merging_pays(m)) {
        sort_by_merging(m, sorting);
      } else {
        sort_by_counting(m, sorting);
      }
    }
    for (Node k = 0; k <= tail; ++k) {
      prev[k] = k - 1;
      next[k] = k + 1;
    }
    if (!linked) {
      for (std::size_t p = len; p-- > 0;) {
        if (node[p] != 0) unlink(node[p]);
      }
    }
  }
  void unlink(Node k) noexcept {
    next[prev[k]] = next[k];
    prev[next[k]] = prev[k];
  }
  void relink(Node k) noexcept {
    next[prev[k]] = k;
    prev[next[k]] = k;
  }

 private:
  // The place of a value is the number of values below it; equal values (-0 and +0 among them)
  // share that number and take the places from it on in position order, counted in `next`.
  void sort_by_counting(Node m, const Sorting& sorting) noexcept {
    using Vec = typename Counts<T>::Vec;
    using Mask = typename Counts<T>::Mask;
    constexpr std::size_t W = kLanes<T>, U = kTile / W;
    std::fill(sorting.values + m, sorting.values + sorting_room(m), std::numeric_limits<T>::quiet_NaN());
    const Mask ones = counting_ones<Mask>();
    for (std::size_t t = 0; t < m; t += kTile) {
      Vec v[U];
      Mask acc[U];
      for (std::size_t u = 0; u < U; ++u) {
        std::memcpy(&v[u], sorting.values + t + u * W, sizeof(Vec));
        acc[u] = Mask{};
      }
      for (std::size_t k = 0; k < m; ++k) {
        const Vec w = -Vec{} + sorting.values[k];  // a broadcast: -0 + x is x
        for (std::size_t u = 0; u < U; ++u) acc[u] = count_if<Count::Below>(acc[u], w, v[u], ones);
      }
      std::memcpy(sorting.below + t, acc, sizeof acc);
    }
    std::fill(next, next + m, Node(0));
    for (Node k = 0; k < m; ++k) {
      const auto b = static_cast<Node>(sorting.below[k]);
      const Node place = b + next[b]++ + 1;
      value[place] = sorting.values[k];
      node[sorting.positions[k]] = place;
    }
  }
  // Doubles by counting their values rounded to floats. Rounding keeps the order (a double below
  // another never rounds above it), so the counts place each value after every value that rounds
  // lower and among those that round alike in position order; an insertion pass then orders
  // those by their doubles, keeping equal ones in position order. Values that rounding has
  // gathered in long runs (a spread below a float's precision) would make the insertion pass
  // long: past about two moves a value it gives up, returning false, and the doubles are counted.
  bool sort_by_narrow_counting(Node m, const Sorting& sorting) noexcept {
    using Vec = typename Counts<float>::Vec;
    using Mask = typename Counts<float>::Mask;
    constexpr std::size_t W = kLanes<float>, U = kTile / W;
    float* const narrow = sorting.narrow;
    for (std::size_t k = 0; k < m; ++k) narrow[k] = static_cast<float>(sorting.values[k]);
    std::fill(narrow + m, narrow + sorting_room(m), std::numeric_limits<float>::quiet_NaN());
    const Mask ones = counting_ones<Mask>();
    for (std::size_t t = 0; t < m; t += kTile) {
      Vec v[U];
      Mask acc[U];
      for (std::size_t u = 0; u < U; ++u) {
        std::memcpy(&v[u], narrow + t + u * W, sizeof(Vec));
        acc[u] = Mask{};
      }
      for (std::size_t k = 0; k < m; ++k) {
        const Vec w = -Vec{} + narrow[k];  // a broadcast: -0 + x is x
        for (std::size_t u = 0; u < U; ++u) acc[u] = count_if<Count::Below>(acc[u], w, v[u], ones);
      }
      std::memcpy(sorting.narrow_below + t, acc, sizeof acc);
    }
    Entry* const placed = sorting.runs;
    std::fill(next, next + m, Node(0));  // ties so far, by count
    for (Node k = 0; k < m; ++k) {
      const auto b = static_cast<Node>(sorting.narrow_below[k]);
      placed[b + next[b]++] = Entry{sorting.values[k], k};
    }
    std::size_t moves_left = 2 * std::size_t{m};
    for (std::size_t i = 1; i < m; ++i) {
      if (!(placed[i].value < placed[i - 1].value)) continue;
      const Entry entry = placed[i];
      std::size_t j = i;
      do {
        placed[j] = placed[j - 1];
        --j;
      } while (j > 0 && entry.value < placed[j - 1].value);
      placed[j] = entry;
      if (i - j > moves_left) return false;
      moves_left -= i - j;
    }
    take_sorted(placed, m, sorting);
    return true;
  }

  // Chunks are sorted without a mispredicted branch: by counting, for each value, the values
  // below it (whole vectors of values against one value at a time), which costs about m / lanes
  // cycles a value; longer ones by counting within runs of a tile and merging the runs, about
  // 4 + 9 a value for each level of merges.
  static std::size_t merge_levels(std::size_t m) noexcept {
    std::size_t levels = 0;
    for (std::size_t run = kTile; run < m; run *= 2) ++levels;
    return levels;
  }
  static bool merging_pays(std::size_t m) noexcept { return m / kLanes<T> > 4 + 9 * merge_levels(m); }
  // Doubles counted as floats fill twice the lanes a vector, so the count costs half; it pays
  // past a couple of tiles (below, ordering the ties of the rounding costs as much as it saves)
  // and up to where merging costs less even than the halved count.
  static bool narrowing_pays(std::size_t m) noexcept {
    return sizeof(T) == 8 && m > 2 * kTile && m / (2 * kLanes<T>) <= 4 + 9 * merge_levels(m);
  }

  // Runs of one tile are sorted by counting within the run, then merged pairwise (an equal value
  // of the later run goes after those of the earlier one, so the merge is stable).
  void sort_by_merging(Node m, const Sorting& sorting) noexcept {
    using Vec = typename Counts<T>::Vec;
    using Mask = typename Counts<T>::Mask;
    constexpr std::size_t W = kLanes<T>, U = kTile / W;
    std::fill(sorting.values + m, sorting.values + sorting_room(m), std::numeric_limits<T>::quiet_NaN());
    Entry* from = sorting.runs;
    Entry* to = sorting.runs + sorting.room;
    const Mask ones = counting_ones<Mask>();
    for (std::size_t t = 0; t < m; t += kTile) {
      const std::size_t end = std::min<std::size_t>(t + kTile, m);
      Vec v[U];
      Mask acc[U];
      for (std::size_t u = 0; u < U; ++u) {
        std::memcpy(&v[u], sorting.values + t + u * W, sizeof(Vec));
        acc[u] = Mask{};
      }
      for (std::size_t k = t; k < end; ++k) {
        const Vec w = -Vec{} + sorting.values[k];  // a broadcast: -0 + x is x
        for (std::size_t u = 0; u < U; ++u) acc[u] = count_if<Count::Below>(acc[u], w, v[u], ones);
      }
      typename Counts<T>::Int below[kTile];
      std::memcpy(below, acc, sizeof acc);
      Node ties[kTile] = {};
      for (std::size_t k = t; k < end; ++k) {
        const auto b = static_cast<Node>(below[k - t]);
        from[t + b + ties[b]++] = Entry{sorting.values[k], static_cast<Node>(k)};
      }
    }
    for (std::size_t run = kTile; run < m; run *= 2) {
      for (std::size_t a = 0; a < m; a += 2 * run) {
        const std::size_t b = std::min<std::size_t>(a + run, m), end = std::min<std::size_t>(a + 2 * run, m);
        std::size_t i = a, j = b, o = a;
        while (i < b && j < end) {
          const bool later = from[j].value < from[i].value;
          to[o++] = *(later ? from + j : from + i);
          j += later;
          i += !later;
        }
        while (i < b) to[o++] = from[i++];
        while (j < end) to[o++] = from[j++];
      }
      std::swap(from, to);
    }
    take_sorted(from, m, sorting);
  }

  // The list from its entries in ascending order: node k + 1 holds the k-th.
  void take_sorted(const Entry* sorted, Node m, const Sorting& sorting) noexcept {
    for (Node k = 0; k < m; ++k) {
      value[k + 1] = sorted[k].value;
      node[sorting.positions[sorted[k].k]] = k + 1;
    }
  }
};

// The window of position i is the n positions up to i, cut at the block start; it is the tail of
// one chunk of n positions (old) and the head of the next (young), chunks counted from the block
// start. The linked values of both chunks together are split by a cut in their common order
// (value, then position; every old position comes before every young one): `left` values lie at
// or below it, old_at and young_at are the last linked node of each chunk at or below it (0 where
// none). Each step unlinks one old value and relinks one young value, then moves the cut node by
// node until `left` is the place of the order statistic wanted: a constant number of moves per
// step whatever the window, mostly one or none, taken by selection rather than a loop.
// visit(i, c, at) gets the number c of valid values and at(k), which moves the cut to
// left = k + 1 and gives the k-th smallest and the one after it (the latter only where
// k + 1 < c). Returns false, having visited nothing, where the memory cannot be had.
template <class T, class Visit>
bool slide_sorted_chunks(const T* x, std::size_t s, std::size_t e, std::uint64_t n, Visit&& visit) noexcept {
  using Chunk = SortedChunk<T>;
  using Node = typename Chunk::Node;
  const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(n, e));
  if (room + 2 > std::numeric_limits<Node>::max() / 2) return false;
  const std::size_t sorting_room = Chunk::sorting_room(room);
  Scratch<T> values(2 * (room + 2) + sorting_room);
  Scratch<Node> links(2 * (3 * room + 4) + sorting_room);
  Scratch<typename Counts<T>::Int> below(sorting_room);
  Scratch<typename Chunk::Entry> runs(2 * sorting_room);
  const std::size_t narrow_room = sizeof(T) == 8 ? sorting_room : 0;
  Scratch<float> narrow(narrow_room);
  Scratch<std::int32_t> narrow_below(narrow_room);
  if (!values || !links || !below || !runs || !narrow || !narrow_below) return false;
  const typename Chunk::Sorting sorting{values.get() + 2 * (room + 2), links.get() + 2 * (3 * room + 4), below.get(),
                                        runs.get(), narrow.get(), narrow_below.get(), sorting_room};
  Chunk chunks[2];
  for (int k = 0; k < 2; ++k) {
    chunks[k].value = values.get() + k * (room + 2);
    chunks[k].prev = links.get() + k * (3 * room + 4);
    chunks[k].next = chunks[k].prev + (room + 2);
    chunks[k].node = chunks[k].next + (room + 2);
  }
  Chunk* old_chunk = &chunks[0];
  Chunk* young = &chunks[1];
  std::size_t start = static_cast<std::size_t>(s / n * n);  // of the young chunk
  if (start > 0) {
    old_chunk->build(x + (start - n), static_cast<std::size_t>(n), true, sorting);
  } else {
    old_chunk->build(x, 0, true, sorting);
  }
  std::size_t count = old_chunk->tail - 1;  // linked values: the window's valid values
  std::size_t left = 0;
  Node old_at = 0, young_at = 0;

  for (;;) {
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(n, e - start));
    young->build(x + start, len, false, sorting);
    // The two lists in locals of their own, so that stores into the links leave them in registers.
    const T* const old_value = old_chunk->value;
    Node* const old_prev = old_chunk->prev;
    Node* const old_next = old_chunk->next;
    const Node* const old_node = old_chunk->node;
    const std::size_t old_length = old_chunk->length;
    const Node old_tail = old_chunk->tail;
    const T* const young_value = young->value;
    Node* const young_prev = young->prev;
    Node* const young_next = young->next;
    const Node* const young_node = young->node;
    const Node young_tail = young->tail;
    // Whether the last node at or below the cut is the old one (the young one where not).
    const auto last_is_old = [&](Node a, Node b) MORVANE_INLINE_LAMBDA {
      return (b == 0) | ((a != 0) & (young_value[b] < old_value[a]));
    };
    // Whether the first node above the cut is the old one.
    const auto next_is_old = [&](Node a, Node b) MORVANE_INLINE_LAMBDA {
      return (b == young_tail) | ((a != old_tail) & (old_value[a] <= young_value[b]));
    };
    const auto step_right = [&]() MORVANE_INLINE_LAMBDA {
      const Node a = old_next[old_at], b = young_next[young_at];
      if (next_is_old(a, b)) {
        old_at = a;
      } else {
        young_at = b;
      }
      ++left;
    };
    const auto step_left = [&]() MORVANE_INLINE_LAMBDA {
      if (last_is_old(old_at, young_at)) {
        old_at = old_prev[old_at];
      } else {
        young_at = young_prev[young_at];
      }
      --left;
    };
    const auto at = [&](std::size_t k) MORVANE_INLINE_LAMBDA -> std::pair<T, T> {
      while (left > k + 2) step_left();
      while (left < k) step_right();
      // One move at most is left: both are prepared and one (or none) is kept.
      const Node ra = old_next[old_at], rb = young_next[young_at];
      const bool right_old = next_is_old(ra, rb);
      const bool left_old = last_is_old(old_at, young_at);
      const Node la = old_prev[old_at], lb = young_prev[young_at];
      const bool right = left < k + 1, back = left > k + 1;
      old_at = (right & right_old) ? ra : (back & left_old) ? la : old_at;
      young_at = (right & !right_old) ? rb : (back & !left_old) ? lb : young_at;
      left = k + 1;
      const Node na = old_next[old_at], nb = young_next[young_at];
      const T lo = last_is_old(old_at, young_at) ? old_value[old_at] : young_value[young_at];
      const T hi = next_is_old(na, nb) ? old_value[na] : young_value[nb];
      return {lo, hi};
    };
    for (std::size_t t = 0; t < len; ++t) {
      if (t < old_length) {
        if (const Node a = old_node[t]; a != 0) {
          left -= a <= old_at;
          old_at = a == old_at ? old_prev[a] : old_at;
          old_next[old_prev[a]] = old_next[a];
          old_prev[old_next[a]] = old_prev[a];
          --count;
        }
      }
      if (const Node b = young_node[t]; b != 0) {
        young_next[young_prev[b]] = b;
        young_prev[young_next[b]] = b;
        ++count;
        const bool below_cut = (b < young_at) | ((old_at != 0) & (young_value[b] < old_value[old_at]));
        young_at = (below_cut & (b > young_at)) ? b : young_at;
        left += below_cut;
      }
      const std::size_t i = start + t;
      if (i >= s) visit(i, count, at);
    }
    start += len;
    if (start >= e) return true;
    std::swap(old_chunk, young);
    old_at = young_at;
    young_at = 0;
  }
}

// The lanes of v combined by op, halving the vector at each step.
template <std::size_t Bytes, class Int, class Vector, class Op>
MORVANE_INLINE Int fold_lanes(Vector v, Op op) noexcept {
  if constexpr (Bytes == sizeof(Int)) {
    return v[0];
  } else {
    typedef Int Half __attribute__((vector_size(Bytes / 2)));
    Half low, high;
    std::memcpy(&low, &v, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&v) + sizeof low, sizeof high);
    return fold_lanes<Bytes / 2, Int>(op(low, high), op);
  }
}

// Small windows (n ≤ U vectors of lanes): the window's values sit in a ring of U vectors held in
// registers, slot (p − first) mod n for position p, each with its place in the window's order
// (value, then position; a NaN or an empty slot has none). The value leaving is the window's
// first, so the values at or above it move down one place; the value entering is its last, so
// those strictly above it move up one, and it takes the place after every value at or below it.
// The k-th smallest is the value of the slot whose place is k, found without a branch: its bits
// are or-ed out of every slot, the others giving 0. visit(i, c, at) as for the chunks below.
template <class T, std::size_t Bytes, std::size_t U, class Visit>
void slide_ranked_ring(const T* x, std::size_t s, std::size_t e, std::uint64_t n, Visit&& visit) noexcept {
  using Int = typename Counts<T, Bytes>::Int;
  using Vec = typename Counts<T, Bytes>::Vec;
  using Mask = typename Counts<T, Bytes>::Mask;
  constexpr std::size_t W = Bytes / sizeof(T);
  constexpr Int kNoPlace = std::numeric_limits<Int>::max();
  Vec value[U];
  Mask place[U], lane[U];
  for (std::size_t u = 0; u < U; ++u) {
    value[u] = Vec{} + std::numeric_limits<T>::quiet_NaN();
    place[u] = Mask{} + kNoPlace;
    for (std::size_t l = 0; l < W; ++l) lane[u][l] = static_cast<Int>(u * W + l);
  }
  const auto bits_of = [](Int b) MORVANE_INLINE_LAMBDA {
    T v;
    std::memcpy(&v, &b, sizeof v);
    return v;
  };
  const auto at = [&](std::size_t k) MORVANE_INLINE_LAMBDA -> std::pair<T, T> {
    const Mask lo_place = Mask{} + static_cast<Int>(k), hi_place = lo_place + 1;
    Mask lo{}, hi{};
    for (std::size_t u = 0; u < U; ++u) {
      lo |= (place[u] == lo_place) & (Mask)value[u];
      hi |= (place[u] == hi_place) & (Mask)value[u];
    }
    const auto either = [](auto a, auto b) MORVANE_INLINE_LAMBDA { return a | b; };
    return {bits_of(fold_lanes<sizeof(Mask), Int>(lo, either)), bits_of(fold_lanes<sizeof(Mask), Int>(hi, either))};
  };
  const std::size_t first = s > n - 1 ? static_cast<std::size_t>(s - (n - 1)) : 0;
  std::size_t count = 0;  // valid values in the window
  Int slot = 0;
  for (std::size_t p = first; p < e; ++p) {
    const T in = x[p];
    const T out = p - first >= n ? x[p - n] : std::numeric_limits<T>::quiet_NaN();
    const Vec v_in = -Vec{} + in, v_out = -Vec{} + out;  // -0 + x is x, also for x = -0
    const Mask at_slot = Mask{} + slot;
    Mask at_or_below_in{};
    for (std::size_t u = 0; u < U; ++u) {
      const Mask here = lane[u] == at_slot;
      place[u] += v_out <= value[u];  // comparisons give -1 where they hold
      value[u] = (Vec)((here & (Mask)v_in) | (~here & (Mask)value[u]));
      place[u] -= v_in < value[u];
      at_or_below_in -= value[u] <= v_in;
    }
    const auto sum = [](auto a, auto b) MORVANE_INLINE_LAMBDA { return a + b; };
    Int in_place = fold_lanes<sizeof(Mask), Int>(at_or_below_in, sum);
    in_place = is_valid(in) ? in_place - 1 : kNoPlace;  // it counted itself
    const Mask v_place = Mask{} + in_place;
    for (std::size_t u = 0; u < U; ++u) {
      const Mask here = lane[u] == at_slot;
      place[u] = (here & v_place) | (~here & place[u]);
    }
    count = count + is_valid(in) - is_valid(out);
    slot = static_cast<std::uint64_t>(slot) + 1 == n ? 0 : slot + 1;
    if (p >= s) visit(p, count, at);
  }
}

// slide_ranked_ring over a window that up to kRingVectors<T> vectors of at most 256 bits hold;
// false, having visited nothing, for a longer one. Each position waits for the place of the
// value before it, summed across the ring's lanes: 256-bit vectors take a step fewer to sum than
// 512-bit ones, and eight of them measured faster than four of 512 bits. In 128-bit vectors,
// 64-bit lanes stop at four: SSE2 compares them in several instructions, and six vectors
// measured slower than the sorted chunks. Out of line: inlined into quantile_block with the
// sorted chunks, the chunks measured 1.15x their time.
template <class T>
inline constexpr std::size_t kRingVectors = kNarrowVectorBytes < 32 && sizeof(T) == 8 ? 4 : 8;

template <class T, class Visit, std::size_t... U>
MORVANE_INLINE bool slide_ring_of(const T* x, std::size_t s, std::size_t e, std::uint64_t n, Visit& visit,
                                  std::index_sequence<U...>) noexcept {
  constexpr std::size_t V = kNarrowVectorBytes / sizeof(T);
  // The fewest vectors that hold n slots.
  return ((n <= (U + 1) * V && (slide_ranked_ring<T, kNarrowVectorBytes, U + 1>(x, s, e, n, visit), true)) || ...);
}

template <class T, class Visit>
[[gnu::noinline]] bool slide_small_window(const T* x, std::size_t s, std::size_t e, std::uint64_t n,
                                          Visit& visit) noexcept {
  return slide_ring_of(x, s, e, n, visit, std::make_index_sequence<kRingVectors<T>>{});
}

// The window of position i is the n positions up to i, cut at the block start (it may reach
// before the range start); its valid values are kept in sorted chunks as the window slides. The
// fixed window writes where the current value is valid; the positions window wherever the window
// holds at least min_count valid values.
template <class T>
void quantile_block(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n, T q) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  if (range.empty()) return;
  const std::size_t s = range.s, e = range.e;
  const bool strict = ctx.strict();
  const std::uint64_t min_count = positions_min_count(ctx, n);
  const auto write = [&](std::size_t i, std::size_t c) MORVANE_INLINE_LAMBDA {
    return min_count != 0 ? c >= min_count : is_valid(x[i]) && !(strict && (i + 1 < n || c != n));
  };
  Interpolation<T> interpolate(q);
  const auto visit = [&](std::size_t i, std::size_t c, auto&& at) MORVANE_INLINE_LAMBDA {
    r[i] = write(i, c) ? interpolate(c, at) : kNaN<T>;
  };
  const bool slid = slide_small_window(x.data(), s, e, n, visit) || slide_sorted_chunks(x.data(), s, e, n, visit) ||
                    slide_sorted_window(x.data(), s, e, n, [&](std::size_t i, const SortedWindow<T>& window) {
                      const std::size_t c = window.size();
                      const auto at = [&](std::size_t k) {
                        return std::pair<T, T>(window[k], window[std::min(k + 1, c - 1)]);
                      };
                      r[i] = write(i, c) ? interpolate(c, at) : kNaN<T>;
                    });
  if (!slid) fill(r, s, e, kNaN<T>);
}

}  // namespace

template <class T>
Status ta_quantile(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods, double q) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  const T qt = static_cast<T>(q);
  if (periods == 0 || !(qt >= 0 && qt <= 1)) {
    fill(r, 0, r.size(), kNaN<T>);
    return kOk;
  }
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) { quantile_block(ctx, rb, xb, periods, qt); }, r, input);
  return kOk;
}

#define MORVANE_INSTANTIATE(T) \
  template Status ta_quantile<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t, double);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
