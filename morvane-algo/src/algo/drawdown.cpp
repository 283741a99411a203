// Rolling maximum drawdown: the largest fall from a running peak within the window, as a
// non-positive fraction of the peak.

#include <algorithm>
#include <limits>

#include "frame.hpp"
#include "morvane/algo/kernels.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// The scan of one window. Below one peak P > 0 the drawdown (v - P) / P grows with v (a
// subtraction and a division by a positive number keep the order of their operands), so the
// lowest value under each peak gives that peak's largest fall; a peak of 0 or below never
// gives a fall finer than its lowest value does either. The worst is thus found with one
// division per peak instead of one per value, with the same bits.
template <class T>
class Drawdown {
 public:
  // A peak of -inf and a lowest value of +inf stand for "nothing scanned yet": the first value
  // becomes the peak without forming a drawdown. A NaN neither raises the peak nor lowers the
  // lowest value, so it is passed over.
  void add(T v) noexcept {
    if (v > peak_) {  // a new high: a drawdown of 0
      settle();
      peak_ = low_ = v;
    } else {
      low_ = v < low_ ? v : low_;
    }
  }
  T worst() noexcept {
    settle();
    return worst_;
  }

 private:
  void settle() noexcept {
    if (low_ < peak_) {
      const T d = (low_ - peak_) / peak_;
      if (d < worst_) worst_ = d;
    }
  }
  T peak_ = -std::numeric_limits<T>::infinity();
  T low_ = std::numeric_limits<T>::infinity();
  T worst_ = 0;
};

template <class T>
void max_drawdown_block(const Context& ctx, std::span<T> r, std::span<const T> x, std::uint64_t n) noexcept {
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
  for (std::size_t i = s; i < e; ++i) {
    if (!is_valid(x[i])) nan_end = i + 1;
    const std::size_t w = i + 1 > n ? i + 1 - n : 0;
    // The strict test counts the positions from the range start, not from the block start.
    if ((strict && i - s + 1 < n) || !is_valid(x[i]) || (!skip_nan && nan_end > w)) {
      r[i] = kNaN<T>;
      continue;
    }
    Drawdown<T> scan;
    for (std::size_t k = w; k <= i; ++k) scan.add(x[k]);
    r[i] = scan.worst();
  }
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
