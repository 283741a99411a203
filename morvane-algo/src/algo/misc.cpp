// Rolling central moment (a running sum for the mean, and the window rescanned for the powers
// of the deviations at every written position), rolling range (maximum minus minimum) and the
// linearly weighted average of the values before the current one.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "morvane/algo/kernels.hpp"
#include "exact_power.hpp"
#include "extremum.hpp"
#include "frame.hpp"
#include "lanes.hpp"
#include "scratch.hpp"
#include "tiles.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// The population k-th central moment over the valid positions first … last of x.
template <class T>
T central_moment(const T* x, std::size_t first, std::size_t last, T sum, T m, std::uint64_t k) noexcept {
  const T mean = sum / m;
  T total = T(0);
  for (std::size_t j = first; j <= last; ++j) {
    if (is_valid(x[j])) total += power(x[j] - mean, k);
  }
  return total / m;
}

// The outputs at first … first + G·K − 1 of the fixed window side by side, G rows of K lanes,
// lane j of row g the output at first + g·K + j over the n positions ending there, each lane
// summing its own window in order (an order below kUnchecked, which power() multiplies out the
// same way). The G rows are independent chains of additions, so that one row's addition need
// not wait for the last. `sums` holds the running sum at each output; an output whose `writes`
// is clear gives NaN. An Order other than 0 is k known when compiled: the powers' loop unrolls,
// which clang does not do for a k read at run time.
template <std::uint64_t Order, std::size_t G, class L, class T>
[[gnu::flatten]] void moments_of_order(T* r, const T* x, std::size_t first, std::uint64_t n, const T* sums,
                                       const bool* writes, T m, std::uint64_t k) noexcept {
  using Value = typename L::Value;
  constexpr std::size_t K = L::width;
  const std::uint64_t order = Order != 0 ? Order : k;
  const Value count = L::splat(m);
  Value mean[G], total[G];
  for (std::size_t g = 0; g < G; ++g) {
    mean[g] = L::load(sums + g * K) / count;
    total[g] = L::splat(0);
  }
  const T* window = x + (first + 1 - n);
  for (std::uint64_t t = 0; t < n; ++t) {
    for (std::size_t g = 0; g < G; ++g) {
      const Value d = L::load(window + g * K + t) - mean[g];
      Value p = d;
      for (std::uint64_t j = 1; j < order; ++j) p = p * d;
      total[g] = total[g] + p;
    }
  }
  for (std::size_t g = 0; g < G; ++g) {
    const Value out = total[g] / count;
    for (std::size_t lane = 0; lane < K; ++lane) {
      r[first + g * K + lane] = writes[g * K + lane] ? out[lane] : kNaN<T>;
    }
  }
}

template <std::size_t G, class L, class T>
void moments_side_by_side(T* r, const T* x, std::size_t first, std::uint64_t n, const T* sums, const bool* writes,
                          T m, std::uint64_t k) noexcept {
  switch (k) {
    case 2: return moments_of_order<2, G, L>(r, x, first, n, sums, writes, m, k);
    case 3: return moments_of_order<3, G, L>(r, x, first, n, sums, writes, m, k);
    case 4: return moments_of_order<4, G, L>(r, x, first, n, sums, writes, m, k);
    default: return moments_of_order<0, G, L>(r, x, first, n, sums, writes, m, k);
  }
}

// The running sum of the window first … last formed afresh, in the order the running sum adds
// its values. Only after an infinity has left the window: removing it left inf − inf = NaN (or
// an infinity) behind, which would otherwise stay for the rest of the block. Any other window
// keeps the bits of its running sum.
template <class T>
T resum(const T* x, std::size_t first, std::size_t last) noexcept {
  T sum = T(0);
  for (std::size_t j = first; j <= last; ++j) {
    if (is_valid(x[j])) sum = sum + x[j];
  }
  return sum;
}

template <class T>
void moment_block(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n, std::uint64_t k) noexcept {
  const Range range(ctx, r.size());
  fill_outside(r, range);
  if (range.empty()) return;
  T sum = T(0);
  const T m = static_cast<T>(n);
  // Windows of n positions go G·K outputs at a time, side by side, when the order needs no
  // settling: output first + p takes the running sum sums[p] and is NaN unless writes[p].
  // Doubles in the widest vectors: with AVX-512, 0.84–0.91x the time of 256-bit ones (GCC) and
  // 0.82x (clang); floats measured 1.10x at n = 20 in 512 bits and keep 256.
  constexpr std::size_t K = sizeof(T) == 8 ? kVectorBytes / sizeof(T) : kLaneCount<T>, G = 4, batch = G * K;
  const bool side_by_side = k < kUnchecked;
  T sums[batch];
  bool writes[batch];
  std::size_t first = 0, pending = 0;
  // The pending outputs short of a batch: K at a time while K are left, then one by one.
  auto the_rest = [&](std::size_t count) {
    std::size_t p = 0;
    for (; side_by_side && p + K <= count; p += K) {
      moments_side_by_side<1, Lanes<T, K>>(r.data(), x.data(), first + p, n, sums + p, writes + p, m, k);
    }
    for (; p < count; ++p) {
      const std::size_t i = first + p;
      r[i] = writes[p] ? central_moment(x.data(), i + 1 - n, i, sums[p], m, k) : kNaN<T>;
    }
  };
  if (!ctx.skip_nan()) {
    // Fixed window: the positions before the range are history; only full windows without NaN
    // are written.
    std::uint64_t missing = 0;
    bool poisoned = false;  // an infinity left the window: the running sum holds NaN or ±inf
    // A NaN is the exception: told so, clang branches over it rather than select the sum, which
    // would lengthen the chain of additions every position waits for.
    auto add = [&](std::size_t j, bool in) {
      if (is_valid(x[j])) [[likely]] {
        sum = in ? sum + x[j] : sum - x[j];
        if (!in && std::isinf(x[j])) poisoned = true;
      } else {
        missing = in ? missing + 1 : missing - 1;
      }
    };
    for (std::size_t j = range.s > n ? range.s - n : 0; j < range.s; ++j) add(j, true);
    // The positions window: the valid values the window holds are the count, as in the
    // NaN-skipping window, and two at least make a moment.
    const std::uint64_t min_count = positions_min_count(ctx, n);
    const std::uint64_t least = std::max<std::uint64_t>(min_count, 2);
    bool any_write = false;  // among the pending outputs
    // A batch whose windows hold no NaN and lose no infinity needs no more than the running
    // sum, in the order add() keeps it, in before out: the window before the batch holds no NaN
    // (missing is 0), and the batch's values going in and out are numbers.
    const bool lean = min_count == 0 && side_by_side && n >= 2;
    bool all_write[batch];
    std::fill_n(all_write, batch, true);
    auto numbers_at = [&](std::size_t from) {  // x[from … from + batch) are all numbers
      using L = Lanes<T, K>;
      auto numbers = L::finite(L::load(x.data() + from));
      for (std::size_t j = K; j < batch; j += K) numbers = L::both(numbers, L::finite(L::load(x.data() + from + j)));
      return L::all(numbers);
    };
    for (std::size_t i = range.s; i < range.e; ++i) {
      if (lean && pending == 0 && missing == 0 && i >= n && range.e - i >= batch && numbers_at(i) &&
          numbers_at(i - n)) {
        for (std::size_t p = 0; p < batch; ++p) {
          sum = sum + x[i + p];
          sum = sum - x[i + p - n];
          sums[p] = sum;
        }
        moments_side_by_side<G, Lanes<T, K>>(r.data(), x.data(), i, n, sums, all_write, m, k);
        i += batch - 1;
        continue;
      }
      add(i, true);
      if (i >= n) add(i - n, false);
      if (poisoned) {
        sum = resum(x.data(), i + 1 - n, i);  // i ≥ n here
        poisoned = false;
      }
      if (min_count != 0) {
        const std::uint64_t held = std::min<std::uint64_t>(i + 1, n) - missing;
        r[i] = held >= least ? central_moment(x.data(), i + 1 > n ? i + 1 - n : 0, i, sum, static_cast<T>(held), k)
                             : kNaN<T>;
        continue;
      }
      const bool write = n >= 2 && i + 1 >= n && missing == 0 && is_valid(x[i]);
      if (!side_by_side || n < 2 || i + 1 < n) {
        r[i] = write ? central_moment(x.data(), i + 1 - n, i, sum, m, k) : kNaN<T>;
        continue;
      }
      if (pending == 0) first = i;
      sums[pending] = sum;
      writes[pending] = write;
      any_write |= write;
      if (++pending == batch) {
        if (!any_write) {
          std::fill(r.begin() + first, r.begin() + first + batch, kNaN<T>);
        } else {
          moments_side_by_side<G, Lanes<T, K>>(r.data(), x.data(), first, n, sums, writes, m, k);
        }
        pending = 0;
        any_write = false;
      }
    }
    the_rest(pending);
    return;
  }
  // NaN-skipping window: the at most n most recent valid values since the range start.
  const bool strict = ctx.strict();
  std::size_t w = range.s;
  std::uint64_t count = 0;
  for (std::size_t i = range.s; i < range.e; ++i) {
    const bool valid = is_valid(x[i]);
    if (valid) {
      ++count;
      sum = sum + x[i];
    }
    bool poisoned = false;
    while (count > n) {
      if (is_valid(x[w])) {
        --count;
        sum = sum - x[w];
        poisoned = poisoned || std::isinf(x[w]);
      }
      ++w;
    }
    while (w <= i && !is_valid(x[w])) ++w;
    if (poisoned) sum = resum(x.data(), w, i);
    // A window of n consecutive numbers is the fixed window's, and written under either flag:
    // such runs of positions go side by side as there.
    if (side_by_side && n >= 2 && count == n && i + 1 - w == n) {
      if (pending == 0) first = i;
      sums[pending] = sum;
      writes[pending] = true;
      if (++pending == batch) {
        moments_side_by_side<G, Lanes<T, K>>(r.data(), x.data(), first, n, sums, writes, m, k);
        pending = 0;
      }
      continue;
    }
    the_rest(pending);
    pending = 0;
    const bool write = valid && (strict ? count == n && n >= 2 && i + 1 - w == n : count >= 2);
    r[i] = write ? central_moment(x.data(), w, i, sum, static_cast<T>(count), k) : kNaN<T>;
  }
  the_rest(pending);
}

// Fixed window of the n positions up to i, cut at the block start and reaching before the range
// start; any NaN among them leaves NaN. The positions window takes the same runs, where a NaN
// position carries a value that never wins: the range of the window's valid values, written
// wherever at least min_count of them are there.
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
  if (const std::uint64_t min_count = positions_min_count(ctx, n); min_count != 0) {
    std::uint64_t held = 0;  // valid values in the window
    for (std::size_t i = origin; i < e; ++i) {
      held += is_valid(x[i]) ? 1 : 0;
      if (i >= origin + n) held -= is_valid(x[i - n]) ? 1 : 0;
      std::size_t p;
      const T max = high.step(i, n, p);
      const T min = low.step(i, n, p);
      if (i >= s) r[i] = held >= min_count ? max - min : kNaN<T>;
    }
    return;
  }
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

// Outputs are formed U vectors of lanes at a time, each lane by its own chain over lags 1 … n in
// order. A chain waits for its previous addition at every lag: eight vectors of chains keep the
// adders busy where one left them idle most of the time (measured 2.5 to 4.5x faster). What is
// left of a block goes a vector at a time, then one by one.
template <std::size_t U, class L, class T>
std::size_t weighted_delays(T* r, const T* x, std::size_t i, std::size_t e, std::uint64_t n, T total) noexcept {
  using Value = typename L::Value;
  constexpr std::size_t V = L::width;
  for (; i + U * V <= e; i += U * V) {
    Value sum[U];
    for (std::size_t u = 0; u < U; ++u) sum[u] = L::splat(T(0));
    for (std::uint64_t j = 1; j <= n; ++j) {
      const Value weight = L::splat(static_cast<T>(n - j + 1));
      const T* lagged = x + i - j;
      for (std::size_t u = 0; u < U; ++u) sum[u] = sum[u] + L::load(lagged + u * V) * weight;
    }
    for (std::size_t u = 0; u < U; ++u) L::store(r + i + u * V, sum[u] / L::splat(total));
  }
  return i;
}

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
  using Wide = Lanes<T, kVectorBytes / sizeof(T)>;
  std::size_t i = weighted_delays<8, Wide>(r.data(), x.data(), from, e, n, total);
  i = weighted_delays<1, Wide>(r.data(), x.data(), i, e, n, total);
  weighted_delays<1, Lanes<T, 1>>(r.data(), x.data(), i, e, n, total);
}

}  // namespace

template <class T>
Status ta_moment(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods,
                 std::uint64_t k) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) { moment_block(ctx, rb, xb, periods, k); }, r, input);
  return kOk;
}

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

#define MORVANE_INSTANTIATE(T)                                                                                 \
  template Status ta_moment<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t, std::uint64_t); \
  template Status ta_min_max_diff<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);          \
  template Status ta_weighted_delay<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
