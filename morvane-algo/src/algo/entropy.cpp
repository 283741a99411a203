// Rolling Shannon entropy of the window's values sorted into equal-width bins.

#include <algorithm>
#include <cmath>

#include "extremum.hpp"
#include "frame.hpp"
#include "morvane/algo/kernels.hpp"
#include "scratch.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// The bin of v: (v - lo) / width truncated; past the last bin, not a number or too large for
// an index (only with infinite values), it is the last bin. No branches: count_bins runs it in
// vector lanes.
template <class T>
inline std::uint64_t bin_of(T v, T lo, T width, std::uint64_t bins) noexcept {
  const T k = (v - lo) / width;
  const bool inside = k >= 0 && k < T(0x1p64);
  const std::uint64_t b = std::min(static_cast<std::uint64_t>(inside ? k : T(0)), bins - 1);
  return inside ? b : bins - 1;
}

// Counts the valid values among x[from … to) afresh into the counters of their bins, `slot`
// (bins + 1 counters: the last one takes the NaN values and is never read). The bins of a chunk
// of values are found first, in a loop of no branches that the compiler runs in vector lanes
// (a division per value bounded the recount). Neighbouring values mostly share a bin, and a count
// in memory waits for the one before it: consecutive values are counted in kCounterSets sets of
// counters in turn (`spare` holds the sets past the first), added up at the end; a short window
// (fewer values than 8 times the counters) pays more for the sets than it gains, and counts in
// `slot` alone.
inline constexpr std::size_t kCounterSets = 4;

template <class T>
void count_bins(const T* x, std::size_t from, std::size_t to, T lo, T width, std::uint64_t bins,
                std::uint64_t* slot, std::uint64_t* spare) noexcept {
  constexpr std::size_t kChunk = 64;
  static_assert(kChunk % kCounterSets == 0);
  const std::size_t counters = bins + 1;
  const bool spread = to - from >= 8 * counters;
  std::fill(slot, slot + counters, 0);
  if (spread) std::fill(spare, spare + (kCounterSets - 1) * counters, 0);
  std::uint64_t* sets[kCounterSets];
  sets[0] = slot;
  for (std::size_t j = 1; j < kCounterSets; ++j) sets[j] = spread ? spare + (j - 1) * counters : slot;
  std::uint64_t chunk[kChunk];
  for (std::size_t k0 = from; k0 < to; k0 += kChunk) {
    const std::size_t m = std::min(kChunk, to - k0);
    for (std::size_t j = 0; j < m; ++j) {
      const T v = x[k0 + j];
      chunk[j] = is_valid(v) ? bin_of(v, lo, width, bins) : bins;
    }
    for (std::size_t j = m; j % kCounterSets != 0; ++j) chunk[j] = bins;
    for (std::size_t j = 0; j < m; j += kCounterSets) {
      for (std::size_t set = 0; set < kCounterSets; ++set) ++sets[set][chunk[j + set]];
    }
  }
  for (std::size_t set = 1; spread && set < kCounterSets; ++set) {
    for (std::uint64_t b = 0; b < bins; ++b) slot[b] += sets[set][b];
  }
}

// ln(p)·p for a bin holding `count` of the c values, p = count / c, each computed once per c:
// the entropy subtracts the same products in the same order as when it forms them afresh.
template <class T>
class BinTerms {
 public:
  BinTerms(T* terms, std::uint64_t* made_for) noexcept : terms_(terms), made_for_(made_for) {}
  void reset(std::size_t most) noexcept { std::fill(made_for_, made_for_ + most + 1, 0); }
  T operator()(std::uint64_t count, std::uint64_t c) noexcept {
    if (made_for_[count] != c) {
      const T p = static_cast<T>(count) / static_cast<T>(c);
      terms_[count] = std::log(p) * p;
      made_for_[count] = c;
    }
    return terms_[count];
  }

 private:
  T* terms_;
  std::uint64_t* made_for_;
};

// The window of position i is the n positions up to i, cut at the block start (reaching before
// the range start). Its minimum and maximum come from runs of n positions (NaN positions never
// win). Few bins are counted in an array of counters that follows the window while its minimum
// and maximum stay (the same values fall into the same bins), and is counted afresh when they
// change; many bins, at most c of them non-empty, by sorting the bin indices of the window's
// values, which visits the non-empty bins in the same ascending order.
template <class T>
void entropy_block(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n,
                   std::uint64_t bins) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  if (range.empty()) return;
  const std::size_t s = range.s, e = range.e;
  const bool strict = ctx.strict();
  // The positions window writes wherever the window holds min_count valid values, whatever the
  // current value; its empty window (n = 0) holds none.
  const std::uint64_t min_count = positions_min_count(ctx, n);
  if (n == 0) {  // an empty window: one value or none, entropy 0
    for (std::size_t i = s; i < e; ++i) r[i] = is_valid(x[i]) && min_count == 0 ? T(0) : kNaN<T>;
    return;
  }
  const std::size_t origin = s + 1 > n ? s + 1 - n : 0;  // the window of s starts here
  const std::size_t span = e - origin;
  const std::size_t most = std::min<std::uint64_t>(n, span);  // values in one window, at most
  const bool dense = bins <= std::max<std::size_t>(most, 64) && bins <= r.size();
  const std::size_t slots = dense ? bins + 1 : most;  // (count_bins' counter of the NaN values)
  const std::size_t room = RunExtremes<T, NotBelow>::room(origin, e, n);
  Scratch<T> values(2 * room + most + 1);           // tails of the maximum and the minimum, terms
  // counters or bin indices, term owners, count_bins' spare sets of counters
  Scratch<std::uint64_t> counts(slots + most + 1 + (dense ? (kCounterSets - 1) * slots : 0));
  if (!values || !counts) {
    fill(r, s, e, kNaN<T>);
    return;
  }
  RunExtremes<T, NotBelow> high(x.data(), origin, e, n, values.get(), nullptr);
  RunExtremes<T, NotAbove> low(x.data(), origin, e, n, values.get() + room, nullptr);
  BinTerms<T> term(values.get() + 2 * room, counts.get() + slots);
  term.reset(most);
  std::uint64_t* slot = counts.get();

  std::size_t w = origin;  // the window is w … i
  std::uint64_t c = 0;     // its valid values
  bool counted = false;    // the counters hold the values of counted_from … counted_to - 1
  std::size_t counted_from = 0, counted_to = 0;
  T counted_lo = 0, counted_hi = 0;
  for (std::size_t i = origin; i < e; ++i) {
    std::size_t p;
    const T hi = high.step(i, n, p);
    const T lo = low.step(i, n, p);
    if (is_valid(x[i])) ++c;
    for (const std::size_t first = i + 1 > n ? i + 1 - n : 0; w < first; ++w) c -= is_valid(x[w]) ? 1 : 0;
    if (i < s) continue;
    if (min_count != 0 ? c < min_count : !is_valid(x[i]) || (strict && i + 1 < n)) {
      r[i] = kNaN<T>;
      continue;
    }
    if (c < 2 || hi == lo) {
      r[i] = 0;
      continue;
    }
    const T width = (hi - lo) / static_cast<T>(bins);
    T h = 0;
    if (dense) {
      if (counted && lo == counted_lo && hi == counted_hi && w <= counted_to) {
        for (std::size_t k = counted_from; k < w; ++k) {
          if (is_valid(x[k])) --slot[bin_of(x[k], lo, width, bins)];
        }
        for (std::size_t k = counted_to; k <= i; ++k) {
          if (is_valid(x[k])) ++slot[bin_of(x[k], lo, width, bins)];
        }
      } else {
        count_bins(x.data(), w, i + 1, lo, width, bins, slot, counts.get() + slots + most + 1);
      }
      counted = true;
      counted_from = w;
      counted_to = i + 1;
      counted_lo = lo;
      counted_hi = hi;
      for (std::uint64_t b = 0; b < bins; ++b) {
        if (slot[b] != 0) h = h - term(slot[b], c);
      }
    } else {
      std::size_t m = 0;
      for (std::size_t k = w; k <= i; ++k) {
        if (is_valid(x[k])) slot[m++] = bin_of(x[k], lo, width, bins);
      }
      // (a comparison of this file's own keeps the sort's code in this build's namespace)
      std::sort(slot, slot + m, [](std::size_t a, std::size_t b) { return a < b; });
      for (std::size_t a = 0; a < m;) {
        std::size_t b = a + 1;
        while (b < m && slot[b] == slot[a]) ++b;
        h = h - term(b - a, c);
        a = b;
      }
    }
    r[i] = h;
  }
}

}  // namespace

template <class T>
Status ta_entropy(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods,
                  std::uint64_t bins) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  if (bins == 0) bins = 10;
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) { entropy_block(ctx, rb, xb, periods, bins); }, r,
             input);
  return kOk;
}

#define MORVANE_INSTANTIATE(T) \
  template Status ta_entropy<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
