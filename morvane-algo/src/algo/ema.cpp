// Exponential averages (one recursion, three ways to choose its factor) and the linear weighted
// moving average.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "morvane/algo/kernels.hpp"
#include "tiles.hpp"
#include "window.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// The recursion over one block, or K blocks side by side, from the range start to the block end.
// The state starts as the block's first value; under the strict flag the positions before
// `warm_end` write NaN and reseed the state with their value. Positions before the range start
// are not written (a tiled writer is handed their old values first).
template <class L, bool SkipNan, class Out, class In>
void exponential(Out&& r, In&& x, std::size_t len, std::size_t s, std::size_t warm_end, typename L::Element alpha,
                 typename L::Element beta) noexcept {
  using Value = typename L::Value;
  const Value a = L::splat(alpha), b = L::splat(beta);
  const Value nan = L::splat(kNaN<typename L::Element>);
  Value state = x.load(0);
  std::size_t k = s;
  for (; k < warm_end; ++k) {
    const Value v = x.load(k);
    state = SkipNan ? L::select(L::valid(v), v, state) : v;
    r.store(k, nan);
  }
  for (; k < len; ++k) {
    const Value v = x.load(k);
    const Value next = a * v + state * b;  // the two products first, then the sum
    if constexpr (SkipNan) {
      const auto valid = L::valid(v);
      state = L::select(valid, next, state);
      r.store(k, L::select(valid, next, nan));
    } else {
      state = next;
      r.store(k, next);
    }
  }
  r.finish();
}

struct Recursion {
  std::size_t s, warm_end;
};

inline Recursion recursion_of(const Context& ctx, std::size_t len, std::uint64_t warmup) noexcept {
  const std::size_t s = ctx.start_of(len);
  std::size_t warm_end = 0;  // the positions k with k + 1 < warmup
  if (ctx.strict() && warmup > 1) warm_end = static_cast<std::size_t>(std::min<std::uint64_t>(warmup - 1, len));
  return {s, std::max(s, warm_end)};
}

template <class L, bool SkipNan, class T>
[[gnu::flatten]] void exponential_side_by_side(T* const* r, const T* const* x, std::size_t len,
                                                          Recursion at, T alpha, T beta) noexcept {
  constexpr std::size_t K = L::width;
  const std::size_t tile_start = at.s / K * K;
  TiledWriter<L, T> out{r, len, tile_start};
  const Rows<L, T> old{r};
  for (std::size_t k = tile_start; k < at.s; ++k) out.store(k, old.load(k));
  exponential<L, SkipNan>(out, TiledReader<L, const T>{x, len}, len, at.s, at.warm_end, alpha, beta);
}

template <bool SkipNan, class T>
void run_exponential(const Context& ctx, std::span<T> r, std::span<const T> x, T alpha, T beta,
                     std::uint64_t warmup) noexcept {
  using One = Lanes<T, 1>;
  using Side = Lanes<T, kLaneCount<T>>;
  auto one_by_one = [&](std::size_t lanes, std::size_t len, T* const* rb, const T* const* xb) {
    const Recursion at = recursion_of(ctx, len, warmup);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      exponential<One, SkipNan>(Rows<One, T>{rb + lane}, Rows<One, const T>{xb + lane}, len, at.s, at.warm_end,
                                alpha, beta);
    }
  };
  run_block_lanes<Side::width>(ctx, [&](std::size_t lanes, std::size_t len, T* const* rb, const T* const* xb) {
    if (lanes == 1) return one_by_one(lanes, len, rb, xb);
    exponential_side_by_side<Side, SkipNan>(rb, xb, len, recursion_of(ctx, len, warmup), alpha, beta);
  }, r, x);
}

// The exponential average shared by ema, dma and sma: r[k] = α·x[k] + (1 − α)·r[k − 1]. It
// writes from the range start to the block end (`end` is not consulted) and nothing before.
template <class T>
Status ema_impl(const Context& ctx, std::span<T> r, std::span<const T> input, T alpha, std::uint64_t warmup) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  if (alpha < T(0) || alpha > T(1)) return Status::invalid_parameter("alpha must be between 0 and 1");
  const T beta = T(1) - alpha;
  if (ctx.skip_nan()) {
    run_exponential<true>(ctx, r, input, alpha, beta, warmup);
  } else {
    run_exponential<false>(ctx, r, input, alpha, beta, warmup);
  }
  return kOk;
}

// Linear weights n, n − 1, … 1 from the newest value back, kept as a weighted sum WS and a plain
// sum S: a value enters with weight n and every value already in the window loses one weight
// (WS − S); a leaving value, at weight 1, drops to 0 with that same subtraction, so leaving only
// takes it out of S. A NaN in the fixed window takes a position's weight as well. A lane that
// takes no value adds +0, which changes neither sum.
template <class L>
struct LwmaRule {
  using T = typename L::Element;
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  static constexpr bool whole_windows = true;
  // Weights belong to positions, and a window with gaps would weigh its values by where the gaps
  // fall: the weighted average keeps the fixed window.
  static constexpr bool positions_window = false;
  Value weighted = L::splat(0), plain = L::splat(0);
  Value top_weight, total_weight;
  typename L::Count count{};  // values in the window
  // The count of a full window, in every lane: a lane vector like the rest, so that the rule
  // holds no scalar whose store a whole-vector read of the rule would wait for.
  typename L::Count full;

  LwmaRule(std::uint64_t periods, T weight_total) noexcept
      : top_weight(L::splat(static_cast<T>(periods))), total_weight(L::splat(weight_total)), full(full_count(periods)) {}

  void enter(Value x, Mask take) noexcept {
    weighted = (weighted + L::select(take, x * top_weight, L::splat(0))) - plain;
    plain = plain + L::select(take, x, L::splat(0));
    count += L::ones(take);
  }
  void leave(Value x, Mask take) noexcept {
    plain = plain - L::select(take, x, L::splat(0));
    count -= L::ones(take);
  }
  // Only a window of exactly n values has its weights 1 … n: the NaN-skipping window also asks
  // for shorter ones, told apart by the count, in every lane.
  Value value(Value) const noexcept {
    const Value average = weighted / total_weight;
    if constexpr (L::width == 1) {
      return count == full ? average : kNaN<T>;
    } else {
      return L::select(L::none(count - full), average, L::splat(kNaN<T>));
    }
  }

 private:
  static typename L::Count full_count(std::uint64_t periods) noexcept {
    if constexpr (L::width == 1) {
      return periods;
    } else {
      using Int = std::remove_cvref_t<decltype(std::declval<typename L::Count>()[0])>;
      // A lane holds fewer values than its block's length, which its count always fits; a
      // window longer than any count can reach is never full (−1: no count).
      if (periods > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return typename L::Count{} - 1;
      return typename L::Count{} + static_cast<Int>(periods);
    }
  }
};

}  // namespace

template <class T>
Status ta_ema(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  // periods + 1 without wrapping around: the largest periods gives the smallest factor, not 2 / 0.
  const T alpha = T(2) / static_cast<T>(static_cast<unsigned __int128>(periods) + 1);
  return ema_impl<T>(ctx, r, input, alpha, periods);
}

template <class T>
Status ta_dma(const Context& ctx, std::span<T> r, std::span<const T> input, double weight) {
  return ema_impl<T>(ctx, r, input, static_cast<T>(weight), 0);
}

template <class T>
Status ta_sma(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t n, std::uint64_t m) {
  return ema_impl<T>(ctx, r, input, static_cast<T>(m) / static_cast<T>(n), 0);
}

template <class T>
Status ta_lwma(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  if (periods == 1) {  // the whole input, whatever the context says
    std::copy(input.begin(), input.end(), r.begin());
    return kOk;
  }
  // n·(n + 1) / 2 as an integer, wide enough for any n.
  const unsigned __int128 wide = periods;
  const T weight_total = static_cast<T>(wide * (wide + 1) / 2);
  run_window_kernel<LwmaRule>(ctx, r, input, periods, periods, weight_total);
  return kOk;
}

#define MORVANE_INSTANTIATE(T)                                                                           \
  template Status ta_ema<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);           \
  template Status ta_dma<T>(const Context&, std::span<T>, std::span<const T>, double);                  \
  template Status ta_sma<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t, std::uint64_t); \
  template Status ta_lwma<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
