// Split and dividend adjustment of prices, backward (basis: the first bar of the range) and
// forward (basis: the last bar).

#include "cross_section.hpp"
#include "morvane/algo/kernels.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

template <class T>
inline T action(T v) noexcept {
  return is_valid(v) ? v : T(0);
}

// The actions of bar j; `event` is false when bar j neither pays nor distributes anything.
template <class T>
struct Event {
  T dividend, factor, rights;
  bool event;
  Event(std::span<const T> d, std::span<const T> t, std::span<const T> q, std::span<const T> p, std::size_t j) noexcept {
    const T dj = action(d[j]), tj = action(t[j]), qj = action(q[j]), pj = action(p[j]);
    event = dj != T(0) || tj != T(0) || qj != T(0);
    dividend = dj;
    factor = (T(1) + tj) + qj;
    rights = qj * pj;
  }
};

// A NaN price stays NaN through either step, so the loops need not skip it.
template <class T, bool Backward>
void split_block(const Context& ctx, std::span<T> r, std::span<const T> price, std::span<const T> dividend,
                 std::span<const T> transfer, std::span<const T> right_shares, std::span<const T> right_price) noexcept {
  fill(r, 0, r.size(), kNaN<T>);
  const Range range(ctx, r.size());
  if (range.empty()) return;
  const std::size_t s = range.s, e = range.e;
  for (std::size_t m = s; m < e; ++m) r[m] = price[m];
  if constexpr (Backward) {
    for (std::size_t j = e - 1; j > s; --j) {
      const Event<T> ev(dividend, transfer, right_shares, right_price, j);
      if (!ev.event) continue;
      for (std::size_t m = j; m < e; ++m) r[m] = (ev.dividend + ev.factor * r[m]) - ev.rights;
    }
  } else {
    for (std::size_t j = s + 1; j < e; ++j) {
      const Event<T> ev(dividend, transfer, right_shares, right_price, j);
      if (!ev.event) continue;
      for (std::size_t m = s; m < j; ++m) r[m] = (ev.rights + (r[m] - ev.dividend)) / ev.factor;
    }
  }
}

template <class T, bool Backward>
Status run_split(const Context& ctx, std::span<T> r, std::span<const T> price, std::span<const T> dividend,
                 std::span<const T> transfer, std::span<const T> right_shares, std::span<const T> right_price) {
  if (auto status = check_lengths(r.size(), price.size(), dividend.size(), transfer.size(), right_shares.size(),
                                  right_price.size());
      !status) {
    return status;
  }
  if (r.empty()) return kOk;
  PanelShape shape;
  if (auto status = PanelShape::of(r.size(), std::max<std::size_t>(ctx.groups, 1), shape); !status) return status;
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> pb, std::span<const T> db, std::span<const T> tb,
                      std::span<const T> qb, std::span<const T> ppb) {
    split_block<T, Backward>(ctx, rb, pb, db, tb, qb, ppb);
  }, r, price, dividend, transfer, right_shares, right_price);
  return kOk;
}

}  // namespace

template <class T>
Status ta_bw_split(const Context& ctx, std::span<T> r, std::span<const T> price, std::span<const T> dividend,
                   std::span<const T> transfer_shares, std::span<const T> right_shares,
                   std::span<const T> right_price) {
  return run_split<T, true>(ctx, r, price, dividend, transfer_shares, right_shares, right_price);
}

template <class T>
Status ta_fw_split(const Context& ctx, std::span<T> r, std::span<const T> price, std::span<const T> dividend,
                   std::span<const T> transfer_shares, std::span<const T> right_shares,
                   std::span<const T> right_price) {
  return run_split<T, false>(ctx, r, price, dividend, transfer_shares, right_shares, right_price);
}

#define MORVANE_INSTANTIATE(T)                                                                            \
  template Status ta_bw_split<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>,   \
                                 std::span<const T>, std::span<const T>, std::span<const T>);            \
  template Status ta_fw_split<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>,   \
                                 std::span<const T>, std::span<const T>, std::span<const T>);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
