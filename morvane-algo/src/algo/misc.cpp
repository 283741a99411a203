// Rolling range (maximum minus minimum) and the linearly weighted average of the values before
// the current one.

#include <algorithm>

#include "extremum.hpp"
#include "frame.hpp"
#include "morvane/algo/kernels.hpp"
#include "scratch.hpp"

namespace morvane::algo {
namespace {

// Fixed window of the n positions up to i, the n positions before the range start preloaded;
// any NaN among them leaves NaN.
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
  const std::size_t g = s > n ? s - n : 0;
  Scratch<std::size_t> slots(2 * (e - g));
  if (!slots) {
    fill(r, s, e, kNaN<T>);
    return;
  }
  MonotonicQueue<T, NotBelow> high(slots.get(), x.data());
  MonotonicQueue<T, NotAbove> low(slots.get() + (e - g), x.data());
  std::size_t nans = 0;
  const bool strict = ctx.strict();
  for (std::size_t i = g; i < e; ++i) {
    const T v = x[i];
    if (is_valid(v)) {
      high.push(i);
      low.push(i);
    } else {
      ++nans;
    }
    if (i < s) continue;
    if (i >= n) {
      const std::size_t old = i - n;
      high.drop_front_through(old);
      low.drop_front_through(old);
      if (!is_valid(x[old])) --nans;
    }
    const bool emit = is_valid(v) && nans == 0 && !(strict && i + 1 < n);
    r[i] = emit ? x[high.front()] - x[low.front()] : kNaN<T>;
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
