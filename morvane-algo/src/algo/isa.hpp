#pragma once
// The instruction set a translation unit of the kernels is compiled for. Every family source is
// compiled once for each set the architecture offers (the kernel variants of CMakeLists.txt),
// each with that set's flags and into a namespace of its own, morvane::algo::MORVANE_ISA, so
// that no code built for one set is ever linked in place of another's and no vector crosses
// between them; dispatch.cpp picks one build for the process.

#include <cstddef>

// A helper of a hot loop that clang is to inline whatever its heuristics say. GCC's flatten
// inlines a driver's whole call tree, clang's only the calls written in the driver itself; and
// clang declines on its own a larger helper called from two places or from a loop that runs
// once per position. Left out of line, the helper's state goes through memory and every call
// clears the upper halves of the vector registers (vzeroupper). GCC inlines these helpers
// already; forced, it inlines in another order and its code of the drivers changes for nothing.
#if defined(__clang__)
#define MORVANE_INLINE [[gnu::always_inline]] inline
#define MORVANE_INLINE_LAMBDA __attribute__((always_inline))  // after a lambda's parameters
#else
#define MORVANE_INLINE inline
#define MORVANE_INLINE_LAMBDA
#endif

#ifndef MORVANE_ISA
#error "kernel sources are compiled through the per-instruction-set targets, which define MORVANE_ISA"
#endif

namespace morvane::algo::MORVANE_ISA {

// The widest vector of the set in bytes: 64 with AVX-512, 32 with AVX2, 16 otherwise (SSE2 on
// x86-64, NEON on aarch64, or what the compiler makes of a 16-byte vector elsewhere).
#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && defined(__AVX512VL__)
inline constexpr std::size_t kVectorBytes = 64;
#elif defined(__AVX2__)
inline constexpr std::size_t kVectorBytes = 32;
#else
inline constexpr std::size_t kVectorBytes = 16;
#endif

// The widest vector of at most 256 bits: where 512-bit lanes measured slower (transposes,
// sums across lanes, more rows in flight than the memory serves well).
inline constexpr std::size_t kNarrowVectorBytes = kVectorBytes < 32 ? kVectorBytes : 32;

}  // namespace morvane::algo::MORVANE_ISA
