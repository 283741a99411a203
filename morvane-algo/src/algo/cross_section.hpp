#pragma once
// What the cross-sectional kernels share. A panel of G securities of T time steps holds the
// value of security g at step t at position g·T + t; a cross-section is the G positions of one
// step, T apart. Reading them one step at a time would fetch a cache line per value and use
// one value of it, so the steps are taken in tiles: K consecutive steps of every security are
// copied row by row into a task's buffer (each cache line fetched once, serving K
// cross-sections), the kernel computes the K cross-sections from there, and the output tile
// goes back row by row. Tiles are spread over the pool; each task allocates its buffers once
// and reuses them for every tile it takes. Kernels that walk a tile row by row take strips of
// the panel in place instead (run_strips).

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

#include "frame.hpp"
#include "lanes.hpp"
#include "morvane/algo/error.hpp"
#include "morvane/algo/pool.hpp"

namespace morvane::algo::MORVANE_ISA {

// G securities of `steps` time steps each. The cross-sectional kernels take only whole panels:
// a length that is not G·T for T = L / G (or 1 when L < G) is the length-mismatch error
// carrying (L, G·T).
struct PanelShape {
  std::size_t groups = 1;
  std::size_t steps = 0;

  static Status of(std::size_t len, std::size_t groups, PanelShape& shape) noexcept {
    shape.groups = groups;
    shape.steps = len >= groups ? len / groups : 1;
    const std::size_t whole = groups * shape.steps;  // at most max(len, groups): cannot wrap
    return whole == len ? kOk : Status::length_mismatch(len, whole);
  }
};

// An unsigned integer that orders like the value it comes from (numbers only, not NaN), with
// −0 and +0 mapped to one key: runs of equal keys are runs of values equal under ==.
template <class T>
using SortKey = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;

template <class T>
inline SortKey<T> sort_key(T v) noexcept {
  using K = SortKey<T>;
  constexpr K sign = K{1} << (sizeof(K) * 8 - 1);
  const K bits = std::bit_cast<K>(v + T(0));  // −0 + 0 is +0
  return (bits & sign) != 0 ? ~bits : bits | sign;
}

// Sorts entries[0 … n) by key(entry), an unsigned integer, keeping the order of equal keys;
// `spare` holds n entries. Returns where the sorted entries are: `entries` or `spare`. Short
// lists go to a comparison sort, for which `before` must order every pair of distinct entries
// the way the stable sort would (ties broken by the original order).
inline constexpr std::size_t kShortList = 96;

template <class E, class Key, class Before>
E* stable_sort_by_key(E* entries, E* spare, std::size_t n, Key&& key, Before&& before) noexcept {
  if (n < kShortList) {
    std::sort(entries, entries + n, before);
    return entries;
  }
  // Least significant byte first, one counting pass per byte; bytes that every key shares
  // (the exponent's high bits, mostly) are skipped.
  using K = std::remove_cvref_t<decltype(key(*entries))>;
  constexpr std::size_t kBytes = sizeof(K);
  std::uint32_t counts[kBytes][256] = {};
  for (std::size_t i = 0; i < n; ++i) {
    const K k = key(entries[i]);
    for (std::size_t b = 0; b < kBytes; ++b) ++counts[b][(k >> (8 * b)) & 0xff];
  }
  E* from = entries;
  E* to = spare;
  for (std::size_t b = 0; b < kBytes; ++b) {
    std::uint32_t* count = counts[b];
    if (count[(key(from[0]) >> (8 * b)) & 0xff] == n) continue;
    std::uint32_t offset = 0;
    for (std::size_t d = 0; d < 256; ++d) {
      const std::uint32_t c = count[d];
      count[d] = offset;
      offset += c;
    }
    for (std::size_t i = 0; i < n; ++i) to[count[(key(from[i]) >> (8 * b)) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  return from;
}

namespace detail {

// Lists this short are left to insertion: they cost less than a pass over the buckets.
inline constexpr std::size_t kInsertionList = 16;
inline constexpr unsigned kMostBucketBits = 12;
inline constexpr unsigned kMostNestedBucketBits = 11;

// Turns the counts c[1 … buckets] into running totals (c[0] is 0) and returns the largest
// count. Eight at a time: a scan within a vector, then the total of the vectors before added in,
// which leaves one addition per vector on the chain from one to the next, where a bucket at a
// time put one on it per bucket (a cross-section of doubles takes 4096 buckets: 0.92–0.96x the
// time of cc_rank and bins).
inline std::uint32_t counts_to_starts(std::uint32_t* c, std::size_t buckets) noexcept {
  typedef std::uint32_t Eight __attribute__((vector_size(32)));
  const Eight zero{};
  Eight carry{}, most{};
  std::size_t b = 1;
  for (; b + 8 <= buckets + 1; b += 8) {
    Eight v;
    std::memcpy(&v, c + b, sizeof v);
    most = v > most ? v : most;
    v += __builtin_shufflevector(v, zero, 8, 0, 1, 2, 3, 4, 5, 6);
    v += __builtin_shufflevector(v, zero, 8, 9, 0, 1, 2, 3, 4, 5);
    v += __builtin_shufflevector(v, zero, 8, 9, 10, 11, 0, 1, 2, 3);
    v += carry;
    std::memcpy(c + b, &v, sizeof v);
    carry = __builtin_shufflevector(v, v, 7, 7, 7, 7, 7, 7, 7, 7);
  }
  std::uint32_t largest = 0;
  for (std::size_t lane = 0; lane < 8; ++lane) largest = std::max(largest, most[lane]);
  for (; b <= buckets; ++b) {
    largest = std::max(largest, c[b]);
    c[b] += c[b - 1];
  }
  return largest;
}

// The entries out of place, those less than the greatest key before them, are listed first, in
// a pass without a branch, and then moved back each in turn, the list a chunk at a time. The
// lists this sorts are nearly sorted (buckets, most of one or two entries): a branch on each
// entry mispredicted at every entry out of place.
template <class E, class Key>
void insertion_sort(E* entries, std::size_t n, Key& key) noexcept {
  if (n < 2) return;
  constexpr std::size_t kChunk = 256;
  std::uint32_t out_of_place[kChunk];  // places from the chunk's first
  auto greatest = key(entries[0]);
  for (std::size_t c = 1; c < n; c += kChunk) {
    const std::size_t end = std::min(n, c + kChunk);
    std::size_t listed = 0;
    for (std::size_t i = c; i < end; ++i) {
      const auto k = key(entries[i]);
      out_of_place[listed] = static_cast<std::uint32_t>(i - c);
      listed += k < greatest;
      greatest = k < greatest ? greatest : k;
    }
    // Entries before i are sorted when i's turn comes, and entries past it have not moved.
    for (std::size_t a = 0; a < listed; ++a) {
      std::size_t j = c + out_of_place[a];
      const E entry = entries[j];
      const auto k = key(entry);
      do {
        entries[j] = entries[j - 1];
        --j;
      } while (j > 0 && k < key(entries[j - 1]));
      entries[j] = entry;
    }
  }
}

// The number a sort_key stands for, as a double (exact for a float's key too).
template <class K>
double key_number(K key) noexcept {
  constexpr K sign = K{1} << (sizeof(K) * 8 - 1);
  // All ones for a negative number's key (its sign bit clear), else none; by a shift, as a
  // select turned into a branch mispredicts on every other number of both signs.
  const K negative = static_cast<K>(static_cast<std::make_signed_t<K>>(~key) >> (sizeof(K) * 8 - 1));
  const K bits = key ^ (negative | sign);
  if constexpr (sizeof(K) == 8) {
    return std::bit_cast<double>(bits);
  } else {
    return std::bit_cast<float>(bits);
  }
}

template <unsigned MostBits, class E, class Key, class BucketOf>
void spread_over_buckets(E* from, E* to, std::size_t n, Key& key, unsigned spread, std::size_t buckets,
                         BucketOf&& bucket_of) noexcept;

// The shift that puts keys from lo to hi into at most 2^bits buckets of equal width, key k in
// bucket (k − lo) >> shift.
template <class K>
unsigned bucket_shift(K lo, K hi, unsigned bits) noexcept {
  const unsigned span_bits = static_cast<unsigned>(std::bit_width(static_cast<K>(hi - lo)));
  return span_bits > bits ? span_bits - bits : 0;
}

// Sorts from[0 … n) into to[0 … n) by key; `from` is left as scratch. One pass spreads the
// entries over buckets of equal width between the least and the greatest key, as many buckets
// as 2^spread to 2^(spread + 1) times the entries (at most 2^MostBits): one pass and a
// check suffice for keys spread evenly. The more buckets, the fewer entries share one and wait
// on the insertion, and the longer the pass over the buckets: long lists of distinct numbers
// (a cross-section) take spread 2; lists of a few labels, and a category's short list, spread
// 1. A bucket that holds more than a few entries is spread the same way again: its keys span
// `bits` fewer bits than the list's (6 at the least), so a key of 64 bits goes at most 11
// levels deep (12 with the split of the signs, 13 below a first level over numbers of both
// signs). The counts are on the stack: 16 KB at the first level, and below it, where the lists
// are a bucket's or a sign's share, 8 KB at each.
template <unsigned MostBits = kMostBucketBits, class E, class Key>
void bucket_sort(E* from, E* to, std::size_t n, Key& key, unsigned spread = 1) noexcept {
  using K = std::remove_cvref_t<decltype(key(*from))>;
  if (n <= kInsertionList) {
    std::copy_n(from, n, to);
    insertion_sort(to, n, key);
    return;
  }
  K lo = key(from[0]), hi = lo;
  for (std::size_t i = 1; i < n; ++i) {
    const K k = key(from[i]);
    lo = k < lo ? k : lo;
    hi = k > hi ? k : hi;
  }
  if (lo == hi) {
    std::copy_n(from, n, to);
    return;
  }
  constexpr K kSign = K{1} << (sizeof(K) * 8 - 1);
  const unsigned bits = std::min<unsigned>(MostBits, static_cast<unsigned>(std::bit_width(n)) + spread);
  if (((lo ^ hi) & kSign) != 0) {
    // Keys of both signs (residuals, returns): between them lie the keys of every magnitude
    // down to zero and up again, so buckets of equal width in keys would each hold a whole
    // exponent or more. Buckets of equal width in the numbers instead: a bucket is the number's
    // distance from the least times a positive scale, rounded down, which never orders two
    // numbers against their keys (each step rounds monotonically). Only at the first level:
    // below it a bucket's span shrinks by a few bits a level, and numbers spaced out over the
    // exponents could nest as many levels as the exponents have values, where keys go 11 deep.
    if constexpr (MostBits == kMostBucketBits) {
      const double least = key_number(lo);
      const std::size_t buckets = std::size_t{1} << bits;
      const double scale = static_cast<double>(buckets) / (key_number(hi) - least);
      if (scale > 0 && scale <= std::numeric_limits<double>::max()) {  // not a span too wide or too narrow
        spread_over_buckets<MostBits>(from, to, n, key, spread, buckets, [&](K k) {
          return std::min(static_cast<std::size_t>((key_number(k) - least) * scale), buckets - 1);
        });
        return;
      }
    }
    // Below the first level, or over infinities or subnormals: the negatives and the
    // positives spread each over their own span.
    std::size_t negatives = 0;
    for (std::size_t i = 0; i < n; ++i) negatives += (key(from[i]) & kSign) == 0;
    // Without a branch: the signs come in no order a branch could foresee.
    for (std::size_t i = 0, low = 0, high = negatives; i < n; ++i) {
      const bool negative = (key(from[i]) & kSign) == 0;
      to[negative ? low : high] = from[i];
      low += negative;
      high += !negative;
    }
    std::copy_n(to, n, from);
    bucket_sort<kMostNestedBucketBits>(from, to, negatives, key, spread);
    bucket_sort<kMostNestedBucketBits>(from + negatives, to + negatives, n - negatives, key, spread);
    return;
  }
  const unsigned shift = bucket_shift(lo, hi, bits);
  spread_over_buckets<MostBits>(from, to, n, key, spread, static_cast<std::size_t>((hi - lo) >> shift) + 1,
                                [&](K k) { return static_cast<std::size_t>((k - lo) >> shift); });
}

// The pass of bucket_sort over `buckets` buckets (at most 2^MostBits), bucket_of(key) giving
// each key's, in the keys' order.
template <unsigned MostBits, class E, class Key, class BucketOf>
void spread_over_buckets(E* from, E* to, std::size_t n, Key& key, unsigned spread, std::size_t buckets,
                         BucketOf&& bucket_of) noexcept {
  // end[b] is first the count of bucket b − 1, then the first place of bucket b, and after
  // the spread the first place past bucket b.
  std::uint32_t end[(std::size_t{1} << MostBits) + 1];
  std::fill_n(end, buckets + 1, std::uint32_t{0});
  for (std::size_t i = 0; i < n; ++i) ++end[bucket_of(key(from[i])) + 1];
  const std::uint32_t most = counts_to_starts(end, buckets);
  for (std::size_t i = 0; i < n; ++i) to[end[bucket_of(key(from[i]))]++] = from[i];
  if (most <= kInsertionList) {  // every entry is at most a bucket's length from its place
    insertion_sort(to, n, key);
    return;
  }
  for (std::size_t b = 0, first = 0; b < buckets; first = end[b++]) {
    const std::size_t count = end[b] - first;
    if (count > kInsertionList) {
      std::copy_n(to + first, count, from + first);
      bucket_sort<kMostNestedBucketBits>(from + first, to + first, count, key, spread);
    } else {
      insertion_sort(to + first, count, key);
    }
  }
}

}  // namespace detail

// Sorts entries[0 … n) by key(entry), an unsigned integer of a sort_key (equal keys in no set
// order; room for n more entries follows them), and calls assign(entry, run_value(s, x)) for
// every entry of every run of equal keys, which holds places s … x − 1 of the ascending order.
// A double's key differs from its neighbours' in most of its eight bytes, which the byte passes
// would each take in turn; its buckets take them in one pass and a check (spread 2: 0.9 to 0.95x
// the time of spread 1 for cross-sections of prices and of returns). A float's key has four
// bytes, and the byte passes measured faster on numbers of both signs (returns: the buckets
// took 1.09–1.15x their time in cc_rank, 1.10–1.15x on neutralize's residuals); on numbers of
// one sign (prices) the buckets took 0.84–0.90x their time in cc_rank and bins, which ask for
// them where the numbers allow (FloatKeys::buckets).
enum class FloatKeys { bytes, buckets };

template <FloatKeys F = FloatKeys::bytes, class E, class Key, class RunValue, class Assign>
void assign_by_runs(E* entries, std::size_t n, Key&& key, RunValue&& run_value, Assign&& assign) noexcept {
  using K = std::remove_cvref_t<decltype(key(*entries))>;
  bool buckets = sizeof(K) == 8;
  if constexpr (sizeof(K) != 8 && F == FloatKeys::buckets) {
    K all = ~K{0}, any = 0;  // the bits every key holds, and those some key holds
    for (std::size_t i = 0; i < n; ++i) {
      all &= key(entries[i]);
      any |= key(entries[i]);
    }
    constexpr K kSign = K{1} << (sizeof(K) * 8 - 1);
    buckets = ((all ^ any) & kSign) == 0;
  }
  const E* sorted;
  if (buckets) {
    detail::bucket_sort(entries, entries + n, n, key, 2);
    sorted = entries + n;
  } else {
    sorted = stable_sort_by_key(entries, entries + n, n, key, [&](const E& a, const E& b) { return key(a) < key(b); });
  }
  // Distinct keys (numbers of a cross-section, mostly) are runs of one: a pass without a branch
  // tells, and each entry then takes its place's value with no search for the run's end.
  bool ties = false;
  for (std::size_t i = 1; i < n; ++i) ties |= key(sorted[i]) == key(sorted[i - 1]);
  if (!ties) {
    for (std::size_t i = 0; i < n; ++i) assign(sorted[i], run_value(i, i + 1));
    return;
  }
  for (std::size_t s = 0; s < n;) {
    std::size_t x = s + 1;
    while (x < n && key(sorted[x]) == key(sorted[s])) ++x;
    const auto value = run_value(s, x);
    for (std::size_t i = s; i < x; ++i) assign(sorted[i], value);
    s = x;
  }
}

// K consecutive time steps of every security. Row g of an input tile holds security g's values
// at steps t0 … t0 + steps − 1, so the cross-section of step k is in(j, g, k) for g < groups.
template <class T, std::size_t N>
struct Tile {
  std::size_t groups;
  std::size_t steps;   // the steps of this tile; the last tile of a panel may be shorter
  std::size_t width;   // the most steps any tile of the run holds
  std::size_t pitch;   // distance between rows
  std::array<const T*, N> inputs;
  T* output;
  std::byte* scratch;  // the kernel's own working buffer, `scratch_bytes` long

  T in(std::size_t j, std::size_t g, std::size_t k) const noexcept { return inputs[j][g * pitch + k]; }
  const T* row(std::size_t j, std::size_t g) const noexcept { return inputs[j] + g * pitch; }
  T& out(std::size_t g, std::size_t k) const noexcept { return output[g * pitch + k]; }
  T* out_row(std::size_t g) const noexcept { return output + g * pitch; }
  template <class E>
  E* scratch_as() const noexcept {
    return reinterpret_cast<E*>(scratch);
  }
};

namespace detail {

inline constexpr std::size_t kCacheLine = 64;
// A tile's buffers should stay in the core's second-level cache while its steps are computed.
inline constexpr std::size_t kTileBytes = 1024 * 1024;
inline constexpr std::size_t kMaxTileLines = 16;

inline std::size_t round_up(std::size_t n, std::size_t to) noexcept { return (n + to - 1) / to * to; }

// Rows of a tile lie a whole series apart, too far for the processor to guess the next one:
// the lines of the row kAhead rows on are asked for while this row is copied, so that many
// fetches from memory are under way at once.
inline constexpr std::size_t kAhead = 4;

template <bool Write, class T, int Locality = 0>
inline void prefetch_row(T* row, std::size_t bytes) noexcept {
  const char* p = reinterpret_cast<const char*>(row);
  for (std::size_t b = 0; b < bytes; b += kCacheLine) __builtin_prefetch(p + b, Write ? 1 : 0, Locality);
  __builtin_prefetch(p + bytes - 1, Write ? 1 : 0, Locality);
}

// Rows of `bytes` from `from` (rows `from_pitch` elements apart) to `to` (`to_pitch` apart).
// A copy does nothing but wait on its rows, so it asks for more of them at once than kAhead
// rows, and into the second-level cache, whose queue holds more fetches under way than the
// first's: 0.92–0.95x the time of neutralize and group_rank, 0.96–0.98x that of cc_rank.
inline constexpr std::size_t kCopyAhead = 8;

template <bool WriteAhead, class T>
inline void copy_rows(T* to, std::size_t to_pitch, const T* from, std::size_t from_pitch, std::size_t rows,
                      std::size_t bytes) noexcept {
  constexpr int kSecondLevel = 2;
  for (std::size_t g = 0; g < rows; ++g) {
    if (g + kCopyAhead < rows) {
      if constexpr (WriteAhead) {
        prefetch_row<true, T, kSecondLevel>(to + (g + kCopyAhead) * to_pitch, bytes);
      } else {
        prefetch_row<false, const T, kSecondLevel>(from + (g + kCopyAhead) * from_pitch, bytes);
      }
    }
    std::memcpy(to + g * to_pitch, from + g * from_pitch, bytes);
  }
}

// Working buffers of `bytes` (a whole number of cache lines) for each of up to `wanted` tasks,
// cache-line aligned, all in one allocation. Fewer tasks when memory is short, one at the least;
// when even one task's buffers cannot be had, std::bad_alloc.
struct TaskBuffers {
  std::unique_ptr<std::byte[]> owner;
  std::byte* base;
  std::size_t bytes;
  std::size_t tasks;

  TaskBuffers(std::size_t task_bytes, std::size_t wanted) : bytes(task_bytes), tasks(wanted) {
    for (;;) {
      owner.reset(new (std::nothrow) std::byte[bytes * tasks + kCacheLine]);
      if (owner || tasks == 1) break;
      tasks = (tasks + 1) / 2;
    }
    if (!owner) throw std::bad_alloc();
    base = owner.get() + (kCacheLine - reinterpret_cast<std::uintptr_t>(owner.get()) % kCacheLine);
  }
  std::byte* of(std::size_t task) const noexcept { return base + task * bytes; }
};

}  // namespace detail

// The steps of a tile of run_cross_sections over `shape` (every tile but the last has this many),
// for kernels whose working buffer grows with it.
template <class T, std::size_t N, bool OneValuePerStep = false>
std::size_t tile_width(PanelShape shape) noexcept {
  using namespace detail;
  constexpr std::size_t line = kCacheLine / sizeof(T);
  const std::size_t out_rows = OneValuePerStep ? 1 : shape.groups;
  const std::size_t step_bytes = (shape.groups * N + out_rows) * sizeof(T);
  std::size_t width = std::min(kMaxTileLines * line, std::max<std::size_t>(1, kTileBytes / step_bytes));
  width = width >= line ? width / line * line : line;
  return std::min(width, shape.steps);
}

// The tasks that the drivers spread `pieces` tiles or strips of a panel over.
inline std::size_t panel_tasks(PanelShape shape, std::size_t pieces) noexcept {
  return shape.groups * shape.steps < 2 * kTaskElements ? 1 : std::min(pieces, pool_threads());
}

// A tile of at most `width` steps copied into buffers of bytes(groups, width): run() copies in the
// steps of the rows at `from` (`pitch` apart), calls tile_fn on the copy, with `scratch` as its
// working buffer, and copies its output back to `to`.
template <class T, std::size_t N, bool OneValuePerStep = false>
class CopiedTile {
 public:
  static std::size_t bytes(std::size_t groups, std::size_t width) noexcept {
    using detail::round_up;
    const std::size_t out_rows = OneValuePerStep ? 1 : groups;
    return N * round_up(groups * width * sizeof(T), detail::kCacheLine) +
           round_up(out_rows * width * sizeof(T), detail::kCacheLine);
  }

  CopiedTile(std::size_t groups, std::size_t width, std::byte* buffers, std::byte* scratch) noexcept
      : tile_{groups, 0, width, width, {}, nullptr, scratch} {
    const std::size_t tile_bytes = detail::round_up(groups * width * sizeof(T), detail::kCacheLine);
    for (std::size_t j = 0; j < N; ++j) {
      copies_[j] = reinterpret_cast<T*>(buffers + j * tile_bytes);
      tile_.inputs[j] = copies_[j];
    }
    tile_.output = reinterpret_cast<T*>(buffers + N * tile_bytes);
  }

  template <class TileFn>
  void run(std::array<const T*, N> from, T* to, std::size_t pitch, std::size_t steps, TileFn& tile_fn) noexcept {
    using namespace detail;
    tile_.steps = steps;
    const std::size_t groups = tile_.groups, width = tile_.width, bytes = steps * sizeof(T);
    for (std::size_t j = 0; j < N; ++j) copy_rows<false>(copies_[j], width, from[j], pitch, groups, bytes);
    tile_fn(static_cast<const Tile<T, N>&>(tile_));
    if constexpr (OneValuePerStep) {
      std::memcpy(to, tile_.output, bytes);
    } else {
      copy_rows<true>(to, pitch, tile_.output, width, groups, bytes);
    }
  }

 private:
  Tile<T, N> tile_;
  std::array<T*, N> copies_;
};

// Runs tile_fn(const Tile<T, N>&) over every tile of the panel, in parallel, and writes each
// output tile into `r`. tile_fn must set every output of its tile: all G rows, or with
// OneValuePerStep row 0 alone, the steps' summaries, and `r` then holds one value per step.
// `scratch_bytes` is the kernel's working buffer per task. Every buffer is allocated before anything is written;
// when even one task's buffers cannot be had, std::bad_alloc is thrown from the caller's
// thread (the binding turns it into MemoryError), never from a task.
template <class T, std::size_t N, bool OneValuePerStep = false, class TileFn>
void run_cross_sections(std::span<T> r, std::array<std::span<const T>, N> inputs, PanelShape shape,
                        std::size_t scratch_bytes, TileFn&& tile_fn) {
  using namespace detail;
  using Copied = CopiedTile<T, N, OneValuePerStep>;
  const std::size_t groups = shape.groups, steps = shape.steps;
  if (steps == 0 || groups == 0) return;
  const std::size_t width = tile_width<T, N, OneValuePerStep>(shape);
  const std::size_t tiles = (steps + width - 1) / width;
  const std::size_t tasks = panel_tasks(shape, tiles);
  const std::size_t copy_bytes = Copied::bytes(groups, width);
  const TaskBuffers buffers(copy_bytes + round_up(scratch_bytes, kCacheLine), tasks);

  std::atomic<std::size_t> next_tile{0};
  auto task = [&](std::size_t task_index) {
    std::byte* mine = buffers.of(task_index);
    Copied tile(groups, width, mine, mine + copy_bytes);
    for (std::size_t t; (t = next_tile.fetch_add(1, std::memory_order_relaxed)) < tiles;) {
      const std::size_t t0 = t * width;
      std::array<const T*, N> from;
      for (std::size_t j = 0; j < N; ++j) from[j] = inputs[j].data() + t0;
      tile.run(from, r.data() + t0, steps, std::min(width, steps - t0), tile_fn);
    }
  };
  parallel_for(buffers.tasks, task);
}

// The steps of a strip for run_strips: a whole number of `quantum` steps, at most `most` (and at
// least one quantum), chosen so that the quanta fall evenly on the tasks: 50 quanta on 2 tasks
// in strips of 7 would take the time of 28 quanta, in strips of 5 that of 25.
inline std::size_t balanced_strip_width(PanelShape shape, std::size_t most, std::size_t quantum) noexcept {
  quantum = std::clamp<std::size_t>(quantum, 1, std::max<std::size_t>(shape.steps, 1));
  const std::size_t quanta = (shape.steps + quantum - 1) / quantum;
  std::size_t best = std::max<std::size_t>(most / quantum, 1), best_time = ~std::size_t{0};
  if (panel_tasks(shape, quanta) == 1) return best * quantum;  // one task: the widest strips
  for (std::size_t per_strip = best; per_strip >= 1; --per_strip) {
    const std::size_t strips = (quanta + per_strip - 1) / per_strip;
    const std::size_t tasks = panel_tasks(shape, strips);
    const std::size_t time = (strips + tasks - 1) / tasks * per_strip;
    if (time < best_time) best = per_strip, best_time = time;
  }
  return best * quantum;
}

// Runs tile_fn(const Tile<T, N>&) over strips of `width` consecutive steps of the panel, in
// parallel, with no copies: a strip's rows are the panel's own, `steps` apart, and its output
// rows are r's. For kernels that walk a tile row by row: each row is a read of consecutive
// memory the processor streams, where a copied tile's rows, a few lines each, wait on memory
// one row at a time. Kernels that read across the rows, a cross-section at a time, take
// run_cross_sections instead. tile_fn must set every output of its strip; r must not overlap an
// input. Buffers as for run_cross_sections.
template <class T, std::size_t N, class TileFn>
void run_strips(std::span<T> r, std::array<std::span<const T>, N> inputs, PanelShape shape, std::size_t width,
                std::size_t scratch_bytes, TileFn&& tile_fn) {
  using namespace detail;
  const std::size_t groups = shape.groups, steps = shape.steps;
  if (steps == 0 || groups == 0) return;
  width = std::clamp<std::size_t>(width, 1, steps);
  const std::size_t strips = (steps + width - 1) / width;
  const std::size_t tasks = panel_tasks(shape, strips);
  // A small scratch lives on the task's own stack: the per-step sums of the row kernels, taken
  // from one shared allocation instead, measured 1.1 to 1.3x the time on two threads.
  constexpr std::size_t kStackScratch = 64 * 1024;
  const bool on_stack = scratch_bytes <= kStackScratch;
  const TaskBuffers buffers(on_stack ? kCacheLine : round_up(scratch_bytes, kCacheLine), tasks);

  std::atomic<std::size_t> next_strip{0};
  auto task = [&](std::size_t task_index) {
    alignas(kCacheLine) std::byte stack_scratch[kStackScratch];
    Tile<T, N> tile{groups, 0, width, steps, {}, nullptr, on_stack ? stack_scratch : buffers.of(task_index)};
    for (std::size_t t; (t = next_strip.fetch_add(1, std::memory_order_relaxed)) < strips;) {
      const std::size_t t0 = t * width;
      tile.steps = std::min(width, steps - t0);
      for (std::size_t j = 0; j < N; ++j) tile.inputs[j] = inputs[j].data() + t0;
      tile.output = r.data() + t0;
      tile_fn(static_cast<const Tile<T, N>&>(tile));
    }
  };
  parallel_for(buffers.tasks, task);
}

// run_strips for kernels that sum the values of each step across the rows of a strip, the steps
// side by side, in `arrays` working arrays of a strip's width (tile.width apart). Strips as wide
// as the rows of most panels: a strip of whole rows is one run of memory, which the processor
// reads ahead of the kernel, where rows cut in parts are a thousand short runs (at 2000 steps,
// float64: 1.3x the time of whole rows for cc_mean). The step sums of so wide a strip outgrow
// the first-level cache; add_rows_by_step loads them once per four rows.
inline constexpr std::size_t kRowStripSteps = 2048;

template <class T, std::size_t N, class TileFn>
void run_row_strips(std::span<T> r, std::array<std::span<const T>, N> inputs, PanelShape shape, std::size_t arrays,
                    TileFn&& tile_fn) {
  const std::size_t width = balanced_strip_width(shape, kRowStripSteps, detail::kCacheLine / sizeof(T));
  run_strips<T, N>(r, inputs, shape, width, arrays * width * sizeof(T), tile_fn);
}

namespace detail {

// Rows whose terms one pass over a strip adds: the sums of a vector of steps are loaded once
// and stored once for this many rows, and the rows' reads run side by side.
inline constexpr std::size_t kRowsPerPass = 4;

// Rows g … g + R − 1 added to the sums of steps k … k + L::width − 1.
template <class L, std::size_t R, class T, std::size_t N, std::size_t A, class Rule>
inline void add_rows_at(const T* const (&rows)[R][N], const std::array<T*, A>& sums, std::size_t k,
                        Rule& rule) noexcept {
  typename L::Value s[A], x[N];
  for (std::size_t a = 0; a < A; ++a) s[a] = L::load(sums[a] + k);
  for (std::size_t i = 0; i < R; ++i) {
    for (std::size_t j = 0; j < N; ++j) x[j] = L::load(rows[i][j] + k);
    rule(L{}, k, x, s);
  }
  for (std::size_t a = 0; a < A; ++a) L::store(sums[a] + k, s[a]);
}

template <std::size_t R, class T, std::size_t N, std::size_t A, class Rule>
inline void add_rows(const Tile<T, N>& tile, std::size_t g, const std::array<T*, A>& sums, Rule& rule) noexcept {
  using L = Lanes<T, kVectorBytes / sizeof(T)>;
  // The rows' addresses are taken once: the vector stores may alias anything, tile's fields too.
  const T* rows[R][N];
  for (std::size_t i = 0; i < R; ++i)
    for (std::size_t j = 0; j < N; ++j) rows[i][j] = tile.row(j, g + i);
  const std::size_t steps = tile.steps, whole = steps / L::width * L::width;
  std::size_t k = 0;
  for (; k < whole; k += L::width) add_rows_at<L, R>(rows, sums, k, rule);
  for (; k < steps; ++k) add_rows_at<Lanes<T, 1>, R>(rows, sums, k, rule);
}

}  // namespace detail

// Per-step sums over the rows of a strip, in security order: each of the `sums` arrays starts at
// +0 at every step, and rule(L{}, k, x, s) adds row g's terms to s, the sums of steps
// k … k + L::width − 1, for g = 0, 1, … in turn. x holds the row's inputs at those steps, L is the
// Lanes type of the call (vectors, or one step at the strip's end). Each step keeps the chain
// of one step summed alone.
template <class T, std::size_t N, std::size_t A, class Rule>
void add_rows_by_step(const Tile<T, N>& tile, const std::array<T*, A>& sums, Rule&& rule) noexcept {
  for (T* s : sums) std::fill_n(s, tile.steps, T(0));
  std::size_t g = 0;
  for (; g + detail::kRowsPerPass <= tile.groups; g += detail::kRowsPerPass) {
    detail::add_rows<detail::kRowsPerPass>(tile, g, sums, rule);
  }
  for (; g < tile.groups; ++g) detail::add_rows<1>(tile, g, sums, rule);
}

}  // namespace morvane::algo::MORVANE_ISA
