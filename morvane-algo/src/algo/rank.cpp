// Rank of the current value within its trailing window.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "frame.hpp"
#include "lanes.hpp"
#include "morvane/algo/kernels.hpp"
#include "scratch.hpp"
#include "sorted_window.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// Windows up to this many lags times the lanes of a vector are counted by comparing the current
// values with every earlier value of their window; longer ones keep the sorted window, whose
// shifts then cost less than the comparisons.
constexpr std::size_t kCountedLagsPerLane = 64;

// The positions whose counts one pass over the lags gathers: a few vectors, so that each value
// loaded back `lag` positions serves one vector of current values.
template <class T>
constexpr std::size_t kTile = 4 * kLanes<T>;

template <class T>
bool counted(std::uint64_t lags) noexcept {
  return lags <= kCountedLagsPerLane * kLanes<T>;
}

// For each position i from s to e − 1, the number of the `lags` positions i − lags … i − 1 whose
// value w compares with v = x[i] as `how` says, positions before `first` counting as +∞. The
// current values of kTile consecutive positions are compared with the value `lag` positions back
// of each at once, so every lane keeps a chain of its own; each finished tile goes to
// done(i0, counts) for the positions i0 … i0 + kTile − 1 that are below e.
template <Count how, class T, class Done>
bool count_earlier(const T* x, std::size_t first, std::size_t s, std::size_t e, std::size_t lags,
                   Done&& done) noexcept {
  using Int = typename Counts<T>::Int;
  using Vec = typename Counts<T>::Vec;
  using Mask = typename Counts<T>::Mask;
  constexpr std::size_t W = kLanes<T>;
  constexpr std::size_t U = kTile<T> / W;
  // padded[k] is the value of position s − lags + k; +∞ before `first`, NaN after e − 1.
  const std::size_t len = e - s;
  const std::size_t tiles = (len + kTile<T> - 1) / kTile<T>;
  Scratch<T> buffer(lags + tiles * kTile<T>);
  if (!buffer) return false;
  T* padded = buffer.get();
  const std::size_t before = s - first < lags ? lags - (s - first) : 0;
  std::fill(padded, padded + before, std::numeric_limits<T>::infinity());
  std::memcpy(padded + before, x + s - lags + before, (lags - before + len) * sizeof(T));
  std::fill(padded + lags + len, padded + lags + tiles * kTile<T>, std::numeric_limits<T>::quiet_NaN());
  alignas(kVectorBytes) Int counts[kTile<T>];
  const Mask ones = counting_ones<Mask>();
  for (std::size_t t = 0; t < tiles; ++t) {
    const T* now = padded + lags + t * kTile<T>;
    Vec v[U];
    Mask acc[U];
    for (std::size_t u = 0; u < U; ++u) {
      std::memcpy(&v[u], now + u * W, sizeof(Vec));
      acc[u] = Mask{};
    }
    for (std::size_t lag = 1; lag <= lags; ++lag) {
      const T* then = now - lag;
      for (std::size_t u = 0; u < U; ++u) {
        Vec w;
        std::memcpy(&w, then + u * W, sizeof(Vec));
        acc[u] = count_if<how>(acc[u], w, v[u], ones);
      }
    }
    std::memcpy(counts, acc, sizeof counts);
    done(s + t * kTile<T>, static_cast<const Int*>(counts));
  }
  return true;
}

// The positions window: the n positions up to i, cut at the block start and reaching before the
// range start. A valid value ranks 1 + the window's valid values strictly below it, wherever the
// window holds at least min_count valid values; NaN positions are left out of the window, and a
// NaN has no rank. An empty window (n = 0) holds no value.
template <class T>
void positions_rank_block(std::span<T> r, std::span<const T> x, std::size_t s, std::size_t e, std::uint64_t n,
                          std::uint64_t min_count) noexcept {
  if (n == 0) {
    fill(r, s, e, kNaN<T>);
    return;
  }
  const std::uint64_t lags = std::min<std::uint64_t>(n - 1, e - 1);
  if (counted<T>(lags)) {
    // The valid values among the n positions up to i, counted as the window slides.
    std::size_t valid = 0;
    for (std::size_t k = s > n - 1 ? s - (n - 1) : 0; k < s; ++k) valid += is_valid(x[k]);
    const bool slid = count_earlier<Count::Below>(x.data(), 0, s, e, lags, [&](std::size_t i0, const auto* below) {
      const std::size_t stop = std::min(e - i0, kTile<T>);
      for (std::size_t l = 0; l < stop; ++l) {
        const std::size_t i = i0 + l;
        const T v = x[i];
        valid += is_valid(v);
        r[i] = is_valid(v) && valid >= min_count ? static_cast<T>(1 + below[l]) : kNaN<T>;
        if (i >= n - 1) valid -= is_valid(x[i - (n - 1)]);
      }
    });
    if (!slid) fill(r, s, e, kNaN<T>);
    return;
  }
  using Place = typename SortedWindow<T>::Place;
  const bool slid =
      slide_sorted_window(x.data(), s, e, n, [&](std::size_t i, const SortedWindow<T>& window, Place place) {
        r[i] = is_valid(x[i]) && window.size() >= min_count ? static_cast<T>(1 + place.below) : kNaN<T>;
      });
  if (!slid) fill(r, s, e, kNaN<T>);
}

// The window starts empty at the range start and holds the last n positions from there. A valid
// value ranks 1 + the NaN positions + the valid values strictly below it, that is 1 + the earlier
// positions of its window whose value is not at least its own; a NaN gets the window length.
template <class T>
void rank_block(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  if (range.empty()) return;
  const std::size_t s = range.s, e = range.e;
  if (const std::uint64_t min_count = positions_min_count(ctx, n); min_count != 0) {
    positions_rank_block(r, x, s, e, n, min_count);
    return;
  }
  if (n == 0) {  // every value leaves as it enters
    for (std::size_t i = s; i < e; ++i) r[i] = is_valid(x[i]) ? T(1) : T(0);
    return;
  }
  const bool strict = ctx.strict();
  const std::uint64_t lags = std::min<std::uint64_t>(n - 1, e - s - 1);
  if (counted<T>(lags)) {
    const auto finish = [&](std::size_t i0, const auto* not_below) {
      const std::size_t stop = std::min(e - i0, kTile<T>);
      if (stop == kTile<T> && i0 - s + 1 >= n) {
        // A tile of whole windows in vectors: GCC leaves the loop below one position at a time,
        // and rank took 1.3–1.5x clang's time. The counts are below 2^31, so they convert to
        // the same values whichever way.
        using L = Lanes<T, kLanes<T>>;
        const typename L::Count most = L::count(1 + lags);
        const typename L::Value whole = L::splat(static_cast<T>(n));
        for (std::size_t u = 0; u < kTile<T>; u += L::width) {
          typename L::Count below;
          std::memcpy(&below, not_below + u, sizeof below);
          const typename L::Value v = L::load(x.data() + i0 + u);
          L::store(r.data() + i0 + u, L::select(L::valid(v), L::to_value(most - below), whole));
        }
        return;
      }
      for (std::size_t l = 0; l < stop; ++l) {
        const std::size_t i = i0 + l;
        const std::uint64_t w = std::min<std::uint64_t>(i - s + 1, n);
        if (strict && w != n) {
          r[i] = kNaN<T>;
        } else if (is_valid(x[i])) {
          r[i] = static_cast<T>(1 + lags - static_cast<std::uint64_t>(not_below[l]));
        } else {
          r[i] = static_cast<T>(w);
        }
      }
    };
    if (!count_earlier<Count::NotBelow>(x.data(), s, s, e, lags, finish)) fill(r, s, e, kNaN<T>);
    return;
  }
  const std::size_t room = SortedWindow<T>::room(std::min<std::uint64_t>(n, e - s));
  Scratch<T> buffer(room);
  if (!buffer) {
    fill(r, s, e, kNaN<T>);
    return;
  }
  SortedWindow<T> window(buffer.get(), room);
  std::size_t nans = 0;
  for (std::size_t i = s; i < e; ++i) {
    const T v = x[i];
    const bool full = i - s >= n;  // position i - n leaves
    const bool leaves = full && is_valid(x[i - n]);
    std::size_t below = 0;
    if (is_valid(v)) {
      if (leaves) {
        below = window.replace_and_rank(x[i - n], v);
      } else {
        window.insert(v);
        below = window.below(v);
      }
    } else {
      ++nans;
      if (leaves) window.erase(x[i - n]);
    }
    if (full && !leaves) --nans;
    const std::size_t w = full ? n : i - s + 1;
    if (strict && w != n) {
      r[i] = kNaN<T>;
    } else if (is_valid(v)) {
      r[i] = static_cast<T>(1 + nans + below);
    } else {
      r[i] = static_cast<T>(w);
    }
  }
}

}  // namespace

template <class T>
Status ta_rank(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  // The whole array, whatever the inputs and the range; the positions window ranks a lone value
  // as any other window.
  if (periods == 1 && !ctx.positions()) {
    fill(r, 0, r.size(), T(1));
    return kOk;
  }
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) { rank_block(ctx, rb, xb, periods); }, r, input);
  return kOk;
}

#define MORVANE_INSTANTIATE(T) \
  template Status ta_rank<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
