// Rolling Shannon entropy of the window's values sorted into equal-width bins.

#include <algorithm>
#include <cmath>

#include "frame.hpp"
#include "morvane/algo/kernels.hpp"
#include "scratch.hpp"

namespace morvane::algo {
namespace {

// The bin of v: (v - lo) / width truncated; past the last bin, not a number or too large for
// an index (only with infinite values), it is the last bin.
template <class T>
inline std::uint64_t bin_of(T v, T lo, T width, std::uint64_t bins) noexcept {
  const T k = (v - lo) / width;
  if (!(k >= 0 && k < T(0x1p64))) return bins - 1;
  return std::min(static_cast<std::uint64_t>(k), bins - 1);
}

// Adds -ln(p)·p for one non-empty bin of `count` of the c values.
template <class T>
inline T add_bin(T h, std::uint64_t count, T c) noexcept {
  const T p = static_cast<T>(count) / c;
  return h - std::log(p) * p;
}

// Every position rescans its window: the n positions up to i, cut at the block start. Few bins
// are counted in an array of counters; many bins (at most c of them non-empty) by sorting the
// bin indices of the c values, which visits the non-empty bins in the same ascending order.
template <class T>
void entropy_block(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n,
                   std::uint64_t bins) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  if (range.empty()) return;
  const std::size_t s = range.s, e = range.e;
  const std::size_t most = std::min<std::uint64_t>(n, e);  // values in one window, at most
  const bool dense = bins <= std::max<std::size_t>(most, 64) && bins <= r.size();
  Scratch<std::uint64_t> counts(dense ? bins : most);
  if (!counts) {
    fill(r, s, e, kNaN<T>);
    return;
  }
  std::uint64_t* slots = counts.get();
  if (dense) std::fill(slots, slots + bins, 0);
  const bool strict = ctx.strict();
  for (std::size_t i = s; i < e; ++i) {
    if (!is_valid(x[i]) || (strict && i + 1 < n)) {
      r[i] = kNaN<T>;
      continue;
    }
    const std::size_t first = i + 1 > n ? i + 1 - n : 0;  // periods 0: an empty window
    std::uint64_t c = 0;
    T lo = x[i], hi = x[i];
    for (std::size_t k = first; k <= i; ++k) {
      const T v = x[k];
      if (!is_valid(v)) continue;
      ++c;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    if (c < 2 || hi == lo) {
      r[i] = 0;
      continue;
    }
    const T width = (hi - lo) / static_cast<T>(bins);
    const T count = static_cast<T>(c);
    T h = 0;
    if (dense) {
      for (std::size_t k = first; k <= i; ++k) {
        if (is_valid(x[k])) ++slots[bin_of(x[k], lo, width, bins)];
      }
      for (std::uint64_t b = 0; b < bins; ++b) {
        if (slots[b] != 0) {
          h = add_bin(h, slots[b], count);
          slots[b] = 0;
        }
      }
    } else {
      std::size_t m = 0;
      for (std::size_t k = first; k <= i; ++k) {
        if (is_valid(x[k])) slots[m++] = bin_of(x[k], lo, width, bins);
      }
      std::sort(slots, slots + m);
      for (std::size_t a = 0; a < m;) {
        std::size_t b = a + 1;
        while (b < m && slots[b] == slots[a]) ++b;
        h = add_bin(h, b - a, count);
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

}  // namespace morvane::algo
