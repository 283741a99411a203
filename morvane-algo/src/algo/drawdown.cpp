// Rolling maximum drawdown: the largest fall from a running peak within the window, as a
// non-positive fraction of the peak.

#include <algorithm>
#include <limits>

#include "frame.hpp"
#include "lanes.hpp"
#include "tiles.hpp"
#include "morvane/algo/kernels.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// The scan of a window, or of K windows side by side, one per lane, each lane doing exactly the
// operations of its window alone. Below one peak P > 0 the drawdown (v - P) / P grows with v (a
// subtraction and a division by a positive number keep the order of their operands), so the
// lowest value under each peak gives that peak's largest fall; a peak of 0 or below never
// gives a fall finer than its lowest value does either. The worst is thus found with one
// division per peak instead of one per value, with the same bits; side by side, the division
// is formed only at a value where some lane passes its peak.
template <class L>
class Drawdown {
  using T = typename L::Element;
  using Value = typename L::Value;
  using Mask = typename L::Mask;

 public:
  // A peak of -inf and a lowest value of +inf stand for "nothing scanned yet": the first value
  // becomes the peak without forming a drawdown. A NaN neither raises the peak nor lowers the
  // lowest value, so it is passed over.
  void add(Value v) noexcept {
    const Mask higher = L::greater(v, peak_);  // a new high: a drawdown of 0
    settle(higher);
    peak_ = L::select(higher, v, peak_);
    low_ = L::select(L::either(higher, L::less(v, low_)), v, low_);
  }
  Value worst() noexcept {
    settle(L::all_set());
    return worst_;
  }

 private:
  // Where `settling`, the fall from the peak to the lowest value under it counts.
  void settle(Mask settling) noexcept {
    const Mask falls = L::both(settling, L::less(low_, peak_));
    if (!L::any(falls)) return;
    const Value d = (low_ - peak_) / peak_;
    worst_ = L::select(L::both(falls, L::less(d, worst_)), d, worst_);
  }
  Value peak_ = L::splat(-std::numeric_limits<T>::infinity());
  Value low_ = L::splat(std::numeric_limits<T>::infinity());
  Value worst_ = L::splat(T(0));
};

// The windows of n positions ending at first … first + K − 1, side by side (every one whole).
template <class L, class T>
typename L::Value scan_windows(const T* x, std::size_t first, std::uint64_t n) noexcept {
  Drawdown<L> scan;
  const T* window = x + (first + 1 - n);
  for (std::uint64_t j = 0; j < n; ++j) scan.add(L::load(window + j));
  return scan.worst();
}

template <class T>
void max_drawdown_block(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n) noexcept {
  // No more than 32 bytes of lanes: any lane that passes its peak makes the whole vector
  // divide, and 64 bytes of lanes do so too often (measured slower).
  using Side = Lanes<T, kLaneCount<T>>;
  constexpr std::size_t K = Side::width;
  const Range range(ctx, r.size());
  fill_outside(r, range);
  if (range.empty()) return;
  const std::size_t s = range.s, e = range.e;
  const bool strict = ctx.strict(), skip_nan = ctx.skip_nan();
  // The latest NaN at or before the current position, plus one (0: none).
  std::size_t nan_end = 0;
  for (std::size_t k = s + 1 > n ? s + 1 - n : 0; k < s; ++k) {
    if (!is_valid(x[k])) nan_end = k + 1;
  }
  // Whether position i has a result; `nan_end` must have seen i.
  auto writes = [&](std::size_t i) {
    const std::size_t w = i + 1 > n ? i + 1 - n : 0;
    // The strict test counts the positions from the range start, not from the block start.
    return !(strict && i - s + 1 < n) && is_valid(x[i]) && (skip_nan || nan_end <= w);
  };
  // One position alone: its window, cut at the block start or whole, in one lane.
  auto one = [&](std::size_t i) {
    if (!is_valid(x[i])) nan_end = i + 1;
    if (!writes(i)) {
      r[i] = kNaN<T>;
      return;
    }
    Drawdown<Lanes<T, 1>> scan;
    for (std::size_t k = i + 1 > n ? i + 1 - n : 0; k <= i; ++k) scan.add(x[k]);
    r[i] = scan.worst();
  };
  std::size_t i = s;
  for (; i < e && i + 1 < n; ++i) one(i);  // windows cut at the block start, each its own length
  // Whole windows, K at a time while K are left.
  for (; i + K <= e; i += K) {
    bool write[K], any = false;
    for (std::size_t lane = 0; lane < K; ++lane) {
      if (!is_valid(x[i + lane])) nan_end = i + lane + 1;
      write[lane] = writes(i + lane);
      any |= write[lane];
    }
    typename Side::Value worst = Side::splat(kNaN<T>);
    if (any) worst = scan_windows<Side>(x.data(), i, n);
    for (std::size_t lane = 0; lane < K; ++lane) r[i + lane] = write[lane] ? worst[lane] : kNaN<T>;
  }
  for (; i < e; ++i) one(i);
}

}  // namespace

template <class T>
Status ta_max_drawdown(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  if (periods == 0) return Status::invalid_period("max_drawdown requires periods >= 1, got ", periods);
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> xb) { max_drawdown_block(ctx, rb, xb, periods); }, r,
             input);
  return kOk;
}

#define MORVANE_INSTANTIATE(T) \
  template Status ta_max_drawdown<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
