// Rolling range (maximum minus minimum) and the linearly weighted average of the values before
// the current one.

#include <algorithm>

#include "extremum.hpp"
#include "frame.hpp"
#include "morvane/algo/kernels.hpp"
#include "scratch.hpp"

namespace morvane::algo {
namespace {

// Fixed window of the n positions up to i, cut at the block start and reaching before the range
// start; any NaN among them leaves NaN.
template <class T>
void min_max_diff_block(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  if (range.empty()) return;
  const std::size_t s = range.s, e = range.e;
  if (n == 0) {  // every position leaves as it enters: no window ever holds a value
    fill(r, s, e, kNaN<T>);
    return;
  }
  const std::size_t origin = s + 1 > n ? s + 1 - n : 0;  // the window of s starts here
  const std::size_t room = RunExtremes<T, NotBelow>::room(origin, e, n);
  Scratch<T> tails(2 * room);
  if (!tails) {
    fill(r, s, e, kNaN<T>);
    return;
  }
  RunExtremes<T, NotBelow> high(x.data(), origin, e, n, tails.get(), nullptr);
  RunExtremes<T, NotAbove> low(x.data(), origin, e, n, tails.get() + room, nullptr);
  const bool strict = ctx.strict();
  std::size_t nan_end = 0;  // one past the latest NaN
  for (std::size_t i = origin; i < e; ++i) {
    if (!is_valid(x[i])) nan_end = i + 1;
    std::size_t p;
    const T max = high.step(i, n, p);
    const T min = low.step(i, n, p);
    if (i < s) continue;
    const std::size_t w = i + 1 > n ? i + 1 - n : 0;
    const bool emit = is_valid(x[i]) && nan_end <= w && !(strict && i + 1 < n);
    r[i] = emit ? max - min : kNaN<T>;
  }
}

// Outputs are formed kLanes at a time, each by its own chain over lags 1 … n in order, so the
// compiler can run the chains side by side.
constexpr std::size_t kLanes = 8;

template <class T>
void weighted_delay_block(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  if (range.empty()) return;
  const std::size_t s = range.s, e = range.e;
  const std::size_t from = std::max<std::uint64_t>(s, n);  // positions before n have no n lags
  if (from >= e) {
    fill(r, s, e, kNaN<T>);
    return;
  }
  fill(r, s, from, kNaN<T>);
  // n < block length here, so n (n + 1) / 2 fits.
  const T total = static_cast<T>(n % 2 == 0 ? n / 2 * (n + 1) : (n + 1) / 2 * n);
  // A NaN lag makes its chain NaN, as does stopping at it; no weight is 0 or infinite.
  std::size_t i = from;
  for (; i + kLanes <= e; i += kLanes) {
    T sum[kLanes] = {};
    const T* base = x.data() + i;
    for (std::uint64_t j = 1; j <= n; ++j) {
      const T weight = static_cast<T>(n - j + 1);
      const T* lagged = base - j;
      for (std::size_t k = 0; k < kLanes; ++k) sum[k] = sum[k] + lagged[k] * weight;
    }
    for (std::size_t k = 0; k < kLanes; ++k) r[i + k] = sum[k] / total;
  }
  for (; i < e; ++i) {
    T sum = 0;
    for (std::uint64_t j = 1; j <= n; ++j) sum = sum + x[i - j] * static_cast<T>(n - j + 1);
    r[i] = sum / total;
  }
}

}  // namespace

template <class T>
Status ta_min_max_diff(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) { min_max_diff_block(ctx, rb, xb, periods); }, r,
             input);
  return kOk;
}

template <class T>
Status ta_weighted_delay(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  if (periods == 0) {
    fill(r, 0, r.size(), kNaN<T>);
    return kOk;
  }
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) { weighted_delay_block(ctx, rb, xb, periods); }, r,
             input);
  return kOk;
}

#define MORVANE_INSTANTIATE(T)                                                                             \
  template Status ta_min_max_diff<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);   \
  template Status ta_weighted_delay<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo
