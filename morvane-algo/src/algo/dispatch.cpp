// The public kernel entries: each forwards to the build of the kernels for the instruction set
// chosen once per process, the widest the processor has unless MORVANE_ALGO_ISA names a narrower
// one (avx512, avx2 or generic), so that one machine can run every build.

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "morvane/algo/kernels.hpp"

namespace morvane::algo {

enum class Isa { generic, avx2, avx512 };

// Every build declares the same entries in a namespace of its own. The baseline build always
// exists; CMake says which others were made (MORVANE_BUILT_<set>).
namespace isa_generic {
MORVANE_KERNEL_ENTRIES(MORVANE_DECLARE_ENTRY)
MORVANE_EVALUATION_ENTRIES(MORVANE_DECLARE_ENTRY)
MORVANE_FACTOR_ENTRIES(MORVANE_DECLARE_ENTRY)
}
#if defined(MORVANE_BUILT_avx2)
namespace isa_avx2 {
MORVANE_KERNEL_ENTRIES(MORVANE_DECLARE_ENTRY)
MORVANE_EVALUATION_ENTRIES(MORVANE_DECLARE_ENTRY)
MORVANE_FACTOR_ENTRIES(MORVANE_DECLARE_ENTRY)
}
#endif
#if defined(MORVANE_BUILT_avx512)
namespace isa_avx512 {
MORVANE_KERNEL_ENTRIES(MORVANE_DECLARE_ENTRY)
MORVANE_EVALUATION_ENTRIES(MORVANE_DECLARE_ENTRY)
MORVANE_FACTOR_ENTRIES(MORVANE_DECLARE_ENTRY)
}
#endif

namespace {

// The widest build that was made and that the processor runs.
Isa widest_supported() noexcept {
#if defined(__x86_64__)
  __builtin_cpu_init();
#if defined(MORVANE_BUILT_avx512)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl")) {
    return Isa::avx512;
  }
#endif
#if defined(MORVANE_BUILT_avx2)
  if (__builtin_cpu_supports("avx2")) return Isa::avx2;
#endif
#endif
  return Isa::generic;
}

Isa choose() noexcept {
  const Isa widest = widest_supported();
  const char* asked = std::getenv("MORVANE_ALGO_ISA");
  if (asked == nullptr) return widest;
  // A set the processor lacks, or that was not built, is never taken: the widest that serves
  // instead, or below it the baseline.
  const Isa wanted = std::strcmp(asked, "generic") == 0 ? Isa::generic
                     : std::strcmp(asked, "avx2") == 0  ? Isa::avx2
                                                        : Isa::avx512;
  if (static_cast<int>(wanted) >= static_cast<int>(widest)) return widest;
#if !defined(MORVANE_BUILT_avx2)
  if (wanted == Isa::avx2) return Isa::generic;
#endif
  return wanted;
}

Isa chosen() noexcept {
  static const Isa isa = choose();
  return isa;
}

}  // namespace

#if defined(MORVANE_BUILT_avx512)
#define MORVANE_CALL_AVX512(name, args) \
  if (isa == Isa::avx512) return isa_avx512::ta_##name<T>(ctx, r, MORVANE_UNPAREN args);
#else
#define MORVANE_CALL_AVX512(name, args)
#endif
#if defined(MORVANE_BUILT_avx2)
#define MORVANE_CALL_AVX2(name, args) \
  if (isa == Isa::avx2) return isa_avx2::ta_##name<T>(ctx, r, MORVANE_UNPAREN args);
#else
#define MORVANE_CALL_AVX2(name, args)
#endif
#define MORVANE_CALL_CHOSEN(name, args)                          \
  [[maybe_unused]] const Isa isa = chosen();                     \
  MORVANE_CALL_AVX512(name, args)                                \
  MORVANE_CALL_AVX2(name, args)                                  \
  return isa_generic::ta_##name<T>(ctx, r, MORVANE_UNPAREN args);

// Entries with a boolean result exist for double only; the others for float and double.
#define MORVANE_FORWARD_ENTRY(name, Out, params, args)                                               \
  template <class T>                                                                                 \
  Status ta_##name(const Context& ctx, std::span<Out> r, MORVANE_UNPAREN params) {                   \
    if constexpr (std::is_same_v<Out, std::uint8_t> && !std::is_same_v<T, double>) {                \
      return Status::invalid_parameter("computes in float64 only");                                  \
    } else {                                                                                         \
      MORVANE_CALL_CHOSEN(name, args)                                                                \
    }                                                                                                \
  }                                                                                                  \
  template decltype(isa_generic::ta_##name<float>) ta_##name<float>;                                 \
  template decltype(isa_generic::ta_##name<double>) ta_##name<double>;
MORVANE_KERNEL_ENTRIES(MORVANE_FORWARD_ENTRY)
MORVANE_EVALUATION_ENTRIES(MORVANE_FORWARD_ENTRY)
MORVANE_FACTOR_ENTRIES(MORVANE_FORWARD_ENTRY)

}  // namespace morvane::algo
