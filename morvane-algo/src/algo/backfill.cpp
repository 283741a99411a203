// Carrying the last valid value forward over NaN gaps, and rolling counts of NaN values.

#include <algorithm>
#include <cstdint>

#include "frame.hpp"
#include "morvane/algo/kernels.hpp"
#include "rolling_count.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// Positions before the range start are NaN and never carried in; positions from the range end
// on are not written at all. Runs of valid values are copied a chunk at a time; a chunk that
// holds a NaN goes value by value.
template <class T>
void backfill_block(std::span<T> r, std::span<const T> x, Range range) noexcept {
  fill(r, 0, range.s, kNaN<T>);
  T last = kNaN<T>;
  auto step = [&](std::size_t k) {
    last = is_valid(x[k]) ? x[k] : last;
    r[k] = last;
  };
  std::size_t i = range.s;
  for (; i + kChunk <= range.e; i += kChunk) {
    if (chunk_all_valid(&x[i])) {
      std::copy(&x[i], &x[i] + kChunk, &r[i]);
      last = x[i + kChunk - 1];
    } else {
      for (std::size_t k = i; k < i + kChunk; ++k) step(k);
    }
  }
  for (; i < range.e; ++i) step(i);
}

// The number of NaN positions among i − n + 1 … i (cut at the block start), positions before
// the range start taking part. An empty window (n = 0) counts 0 at every position, under the
// strict flag too: it is as complete as it will ever be. The positions window writes the count
// wherever at least min_count of those positions are valid; its empty window holds none.
template <class T>
void count_nans_block(std::span<T> r, std::span<const T> x, Range range, std::uint64_t n, bool strict,
                      std::uint64_t min_count) noexcept {
  fill_outside(r, range);
  if (range.empty()) return;
  if (n == 0) {
    fill(r, range.s, range.e, min_count != 0 ? kNaN<T> : T(0));
    return;
  }
  rolling_count(r, x, range, n, strict && min_count == 0, [](T v) -> bool { return !is_valid(v); },
                chunk_all_valid<T>, min_count);
}

}  // namespace

template <class T>
Status ta_backfill(const Context& ctx, std::span<T> r, std::span<const T> input) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) { backfill_block(rb, xb, Range(ctx, rb.size())); },
             r, input);
  return kOk;
}

template <class T>
Status ta_count_nans(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  const bool strict = ctx.strict();
  const std::uint64_t min_count = positions_min_count(ctx, periods);
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) {
    count_nans_block(rb, xb, Range(ctx, rb.size()), periods, strict, min_count);
  }, r, input);
  return kOk;
}

#define MORVANE_INSTANTIATE(T)                                                             \
  template Status ta_backfill<T>(const Context&, std::span<T>, std::span<const T>);        \
  template Status ta_count_nans<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
