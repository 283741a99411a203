// Moving standard deviation: the root of the moving variance.

#include "morvane/algo/kernels.hpp"
#include "stats.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

template <class L>
struct StdDevRule : VarianceRule<L> {
  typename L::Value value(typename L::Value m) const noexcept { return L::sqrt(this->variance(m)); }
};

}  // namespace

template <class T>
Status ta_stddev(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), input.size()); !status) return status;
  run_window_kernel<StdDevRule>(ctx, r, input, periods);
  return kOk;
}

template Status ta_stddev<float>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ta_stddev<double>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);

}  // namespace morvane::algo::MORVANE_ISA
