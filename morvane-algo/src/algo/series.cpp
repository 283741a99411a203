// Lags, rolling counts of true conditions, and bars since the last or the first true condition.

#include <algorithm>
#include <cstdint>

#include "frame.hpp"
#include "morvane/algo/kernels.hpp"
#include "rolling_count.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// The value `n` positions back; positions with no source that far back stay NaN. The source
// may lie before the range start.
template <class T>
void ref_block(std::span<T> r, std::span<const T> x, Range range, std::uint64_t n) noexcept {
  fill_outside(r, range);
  if (range.empty()) return;
  const std::size_t first = n < range.e ? std::max<std::size_t>(range.s, static_cast<std::size_t>(n)) : range.e;
  fill(r, range.s, first, kNaN<T>);
  if (first < range.e) std::copy(x.begin() + (first - n), x.begin() + (range.e - n), r.begin() + first);
}

// The valid value `n` valid values back, counting only valid values from the range start on.
// The values waiting to come out are the valid values of x from `oldest` on, so the input
// itself serves as the queue.
template <class T>
void ref_skip_nan_block(std::span<T> r, std::span<const T> x, Range range, std::uint64_t n) noexcept {
  fill_outside(r, range);
  std::size_t oldest = range.s;
  std::uint64_t waiting = 0;  // valid values seen and not yet written out, at most n
  for (std::size_t i = range.s; i < range.e; ++i) {
    T out = kNaN<T>;
    if (is_valid(x[i])) {
      if (waiting < n) {
        ++waiting;
      } else {
        while (!is_valid(x[oldest])) ++oldest;  // stops at i at the latest
        out = x[oldest++];
      }
    }
    r[i] = out;
  }
}

// The number of true positions in the window of the n positions i − n + 1 … i (cut at the block
// start), positions before the range start taking part; with n = 0, since the range start.
template <class T>
void count_block(std::span<T> r, std::span<const std::uint8_t> x, Range range, std::uint64_t n,
                 bool strict) noexcept {
  fill_outside(r, range);
  if (range.empty()) return;
  std::uint64_t count = 0;
  if (n == 0) {
    for (std::size_t i = range.s; i < range.e; ++i) {
      count += x[i] != 0;
      r[i] = as_float<T>(count);
    }
    return;
  }
  rolling_count(r, x, range, n, strict, [](std::uint8_t v) -> bool { return v != 0; }, chunk_all_zero);
}

// Bars since the most recent true position at or after the range start.
template <class T>
void barslast_block(std::span<T> r, std::span<const std::uint8_t> x, Range range) noexcept {
  fill_outside(r, range);
  std::size_t i = range.s;
  while (i < range.e && x[i] == 0) r[i++] = kNaN<T>;
  std::size_t last = i;
  for (; i < range.e; ++i) {
    const std::size_t mask = std::size_t{0} - (x[i] != 0);  // no branch on a condition that changes at random
    last = (i & mask) | (last & ~mask);
    r[i] = as_float<T>(i - last);
  }
}

// Bars since the first true position at or after the range start.
template <class T>
void barssince_block(std::span<T> r, std::span<const std::uint8_t> x, Range range) noexcept {
  fill_outside(r, range);
  std::size_t i = range.s;
  while (i < range.e && x[i] == 0) r[i++] = kNaN<T>;
  const std::size_t first = i;
  for (; i < range.e; ++i) r[i] = as_float<T>(i - first);
}

}  // namespace

template <class T>
Status ta_ref(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  if (ctx.skip_nan()) {
    run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) {
      ref_skip_nan_block(rb, xb, Range(ctx, rb.size()), periods);
    }, r, input);
  } else {
    run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) {
      ref_block(rb, xb, Range(ctx, rb.size()), periods);
    }, r, input);
  }
  return kOk;
}

template <class T>
Status ta_count(const Context& ctx, std::span<T> r, std::span<const std::uint8_t> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  const bool strict = ctx.strict();
  run_blocks(ctx, [&](std::span<T> rb, std::span<const std::uint8_t> xb) {
    count_block(rb, xb, Range(ctx, rb.size()), periods, strict);
  }, r, input);
  return kOk;
}

template <class T>
Status ta_barslast(const Context& ctx, std::span<T> r, std::span<const std::uint8_t> input) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  run_blocks(ctx, [&](std::span<T> rb, std::span<const std::uint8_t> xb) {
    barslast_block(rb, xb, Range(ctx, rb.size()));
  }, r, input);
  return kOk;
}

template <class T>
Status ta_barssince(const Context& ctx, std::span<T> r, std::span<const std::uint8_t> input) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  run_blocks(ctx, [&](std::span<T> rb, std::span<const std::uint8_t> xb) {
    barssince_block(rb, xb, Range(ctx, rb.size()));
  }, r, input);
  return kOk;
}

#define MORVANE_INSTANTIATE(T)                                                                                  \
  template Status ta_ref<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);                  \
  template Status ta_count<T>(const Context&, std::span<T>, std::span<const std::uint8_t>, std::uint64_t);     \
  template Status ta_barslast<T>(const Context&, std::span<T>, std::span<const std::uint8_t>);                 \
  template Status ta_barssince<T>(const Context&, std::span<T>, std::span<const std::uint8_t>);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
