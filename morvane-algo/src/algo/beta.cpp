// Rolling beta of asset returns against benchmark returns.

#include "benchmark_window.hpp"
#include "morvane/algo/kernels.hpp"

namespace morvane::algo::MORVANE_ISA {

template <class T>
Status ta_beta(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const T> benchmark,
               std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size(), benchmark.size()); !status) return status;
  if (periods < 2) return Status::invalid_period("beta requires periods >= 2, got ", periods);
  run_blocks(ctx, [&](std::span<T> rb, std::span<const T> yb, std::span<const T> xb) {
    pair_block(ctx, rb, yb, xb, periods,
               [](auto lanes, const auto& s, auto m) { return slope_of<decltype(lanes)>(s, m); });
  }, r, input, benchmark);
  return kOk;
}

#define MORVANE_INSTANTIATE(T) \
  template Status ta_beta<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>, std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
