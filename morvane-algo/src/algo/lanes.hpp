#pragma once
// Values of several independent blocks side by side, so that one instruction advances the same
// position of every block. Each lane keeps its own chain of operations in its own order, so a
// result is the same to the bit as when its block is computed alone. Lanes<T, 1> is the plain
// scalar case; rules are written once against this interface and serve both.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "isa.hpp"

#if defined(__AVX2__) || defined(__AVX512F__)
#include <immintrin.h>
#endif

namespace morvane::algo::MORVANE_ISA {

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && defined(__AVX512VL__)
#define MORVANE_WIDE_LANES 1
// Comparisons of 512-bit vectors. GCC 12 lowers a generic vector comparison whose mask register
// is combined with another (valid(x) & valid(y)) lane by lane; through these the comparison is
// one instruction and the mask a vector like any other.
namespace wide {
using F64 = double __attribute__((vector_size(64)));
using F32 = float __attribute__((vector_size(64)));
using I64 = std::int64_t __attribute__((vector_size(64)));
using I32 = std::int32_t __attribute__((vector_size(64)));
inline I64 ordered(F64 x) { return (I64)_mm512_movm_epi64(_mm512_cmp_pd_mask((__m512d)x, (__m512d)x, _CMP_ORD_Q)); }
inline I32 ordered(F32 x) { return (I32)_mm512_movm_epi32(_mm512_cmp_ps_mask((__m512)x, (__m512)x, _CMP_ORD_Q)); }
inline I64 equal(F64 x, F64 y) { return (I64)_mm512_movm_epi64(_mm512_cmp_pd_mask((__m512d)x, (__m512d)y, _CMP_EQ_OQ)); }
inline I32 equal(F32 x, F32 y) { return (I32)_mm512_movm_epi32(_mm512_cmp_ps_mask((__m512)x, (__m512)y, _CMP_EQ_OQ)); }
inline I64 not_above(F64 x, F64 y) { return (I64)_mm512_movm_epi64(_mm512_cmp_pd_mask((__m512d)x, (__m512d)y, _CMP_LE_OQ)); }
inline I32 not_above(F32 x, F32 y) { return (I32)_mm512_movm_epi32(_mm512_cmp_ps_mask((__m512)x, (__m512)y, _CMP_LE_OQ)); }
inline I64 greater(F64 x, F64 y) { return (I64)_mm512_movm_epi64(_mm512_cmp_pd_mask((__m512d)x, (__m512d)y, _CMP_GT_OQ)); }
inline I32 greater(F32 x, F32 y) { return (I32)_mm512_movm_epi32(_mm512_cmp_ps_mask((__m512)x, (__m512)y, _CMP_GT_OQ)); }
inline I64 equal(I64 a, I64 b) { return (I64)_mm512_movm_epi64(_mm512_cmpeq_epi64_mask((__m512i)a, (__m512i)b)); }
inline I32 equal(I32 a, I32 b) { return (I32)_mm512_movm_epi32(_mm512_cmpeq_epi32_mask((__m512i)a, (__m512i)b)); }
inline I64 greater(I64 a, I64 b) { return (I64)_mm512_movm_epi64(_mm512_cmpgt_epi64_mask((__m512i)a, (__m512i)b)); }
inline I32 greater(I32 a, I32 b) { return (I32)_mm512_movm_epi32(_mm512_cmpgt_epi32_mask((__m512i)a, (__m512i)b)); }
inline F64 sqrt(F64 x) { return (F64)_mm512_maskz_sqrt_pd(__mmask8(-1), (__m512d)x); }
inline F32 sqrt(F32 x) { return (F32)_mm512_maskz_sqrt_ps(__mmask16(-1), (__m512)x); }
// m ? yes : no, a lane at a time where m is non-zero: one masked blend.
inline F64 select(I64 m, F64 yes, F64 no) {
  return (F64)_mm512_mask_blend_pd(_mm512_test_epi64_mask((__m512i)m, (__m512i)m), (__m512d)no, (__m512d)yes);
}
inline F32 select(I32 m, F32 yes, F32 no) {
  return (F32)_mm512_mask_blend_ps(_mm512_test_epi32_mask((__m512i)m, (__m512i)m), (__m512)no, (__m512)yes);
}
inline bool all_set(I64 m) { return _mm512_cmpneq_epi64_mask((__m512i)m, _mm512_set1_epi64(-1)) == 0; }
inline bool all_set(I32 m) { return _mm512_cmpneq_epi32_mask((__m512i)m, _mm512_set1_epi32(-1)) == 0; }
}  // namespace wide
#define MORVANE_WIDE_COMPARE(wide_form, generic_form) \
  if constexpr (sizeof(Value) == 64) {                 \
    return wide::wide_form;                            \
  } else {                                             \
    return generic_form ? all_set() : Mask{};          \
  }
#else
#define MORVANE_WIDE_LANES 0
#define MORVANE_WIDE_COMPARE(wide_form, generic_form) return generic_form ? all_set() : Mask{};
#endif

#if defined(__AVX2__)
// Whether every bit of a 256-bit mask is set, and square roots of 256-bit lanes: one instruction.
namespace wide256 {
inline bool all_set(std::int64_t __attribute__((vector_size(32))) m) {
  return _mm256_testc_si256((__m256i)m, _mm256_set1_epi32(-1));
}
inline bool all_set(std::int32_t __attribute__((vector_size(32))) m) {
  return _mm256_testc_si256((__m256i)m, _mm256_set1_epi32(-1));
}
inline __m256d sqrt(__m256d x) { return _mm256_sqrt_pd(x); }
inline __m256 sqrt(__m256 x) { return _mm256_sqrt_ps(x); }
}  // namespace wide256
#endif

template <class T, std::size_t K>
struct Lanes {
  static constexpr std::size_t width = K;
  using Element = T;
  using Int = std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t>;
  typedef T Value __attribute__((vector_size(K * sizeof(T))));
  typedef Int Mask __attribute__((vector_size(K * sizeof(T))));  // all bits set where true
  // The same vector at any element-aligned address.
  typedef T Unaligned __attribute__((vector_size(K * sizeof(T)), aligned(alignof(T)), may_alias));
  using Count = Mask;

  static Value splat(T v) noexcept { return Value{} + v; }
  static Value load(const T* at) noexcept { return *reinterpret_cast<const Unaligned*>(at); }
  static void store(T* at, Value v) noexcept { *reinterpret_cast<Unaligned*>(at) = v; }
  static Value select(Mask m, Value yes, Value no) noexcept {
#if MORVANE_WIDE_LANES
    if constexpr (sizeof(Value) == 64) return wide::select(m, yes, no);
#endif
    return m ? yes : no;
  }
  static Mask valid(Value x) noexcept { MORVANE_WIDE_COMPARE(ordered(x), x == x) }
  static Mask is_zero(Value x) noexcept { MORVANE_WIDE_COMPARE(equal(x, Value{}), x == Value{}) }
  static Mask less(Value a, Value b) noexcept { MORVANE_WIDE_COMPARE(greater(b, a), a < b) }
  static Mask greater(Value a, Value b) noexcept { MORVANE_WIDE_COMPARE(greater(a, b), a > b) }
  static Mask equal(Value a, Value b) noexcept { MORVANE_WIDE_COMPARE(equal(a, b), a == b) }
  static Mask not_above(Value a, Value b) noexcept { MORVANE_WIDE_COMPARE(not_above(a, b), a <= b) }
  // Neither infinite nor NaN: x − x is 0 for a finite x and NaN otherwise.
  static Mask finite(Value x) noexcept { return equal(x - x, Value{}); }
  // |x|: the sign bit cleared, as std::fabs does (-0 too).
  static Value abs(Value x) noexcept {
    Mask bits;
    __builtin_memcpy(&bits, &x, sizeof x);
    bits &= Mask{} + std::numeric_limits<Int>::max();
    __builtin_memcpy(&x, &bits, sizeof x);
    return x;
  }
  static Mask both(Mask a, Mask b) noexcept { return a & b; }
  static Mask either(Mask a, Mask b) noexcept { return a | b; }
  static Mask but_not(Mask a, Mask b) noexcept { return a & ~b; }
  static Mask invert(Mask m) noexcept { return ~m; }
  static Count ones(Mask m) noexcept { return -m; }  // 1 where the mask is set
  static Mask positive(Count c) noexcept { MORVANE_WIDE_COMPARE(greater(c, Count{}), c > 0) }
  static Mask none(Count c) noexcept { MORVANE_WIDE_COMPARE(equal(c, Count{}), c == 0) }
  static Mask same_count(Count a, Count b) noexcept { MORVANE_WIDE_COMPARE(equal(a, b), a == b) }
  static Count select_count(Mask m, Count yes, Count no) noexcept { return (yes & m) | (no & ~m); }
  // A count in every lane, and the lanes whose count reaches `bound` (1 or more; a count of
  // positions, so both fit the lanes' integers).
  static Count count(std::size_t c) noexcept { return Count{} + static_cast<Int>(c); }
  static Mask at_least(Count c, std::size_t bound) noexcept {
    const Count below = count(bound - 1);
    MORVANE_WIDE_COMPARE(greater(c, below), c > below)
  }
  static constexpr Mask all_set() noexcept { return Mask{} - 1; }
  // Lanes whose index is below `count`.
  static Mask first(std::size_t count) noexcept {
    const Mask bound = Mask{} + static_cast<Int>(count < K ? count : K);
    MORVANE_WIDE_COMPARE(greater(bound, index()), index() < bound)
  }
  static bool any(Mask m) noexcept { return !all(~m); }
  // Whether every lane of the mask is set.
  static bool all(Mask m) noexcept {
#if MORVANE_WIDE_LANES
    if constexpr (sizeof(Mask) == 64) return wide::all_set(m);
#endif
#if defined(__AVX2__)
    if constexpr (sizeof(Mask) == 32) return wide256::all_set(m);
#endif
    Mask unset = ~m;
    std::uint64_t words[sizeof(Mask) / 8];
    __builtin_memcpy(words, &unset, sizeof(Mask));
    std::uint64_t any = 0;
    for (std::uint64_t w : words) any |= w;
    return any == 0;
  }
  // A count of positions in lanes fits 32 bits (longer blocks go one by one), and 32-bit integers
  // convert to either width in one instruction.
  static Value to_value(Count c) noexcept {
#if defined(__AVX512DQ__)
    // 64-bit integers convert in one instruction here too.
    if constexpr (sizeof(T) == 8) return __builtin_convertvector(c, Value);
#endif
    typedef std::int32_t Narrow __attribute__((vector_size(K * sizeof(std::int32_t))));
    return __builtin_convertvector(__builtin_convertvector(c, Narrow), Value);
  }
  // The correctly rounded square root of every lane: one instruction in 256-bit and 512-bit
  // lanes where the build has them; other widths go lane by lane (std::sqrt keeps errno, which
  // keeps the compiler from vectorising it).
  static Value sqrt(Value x) noexcept {
#if MORVANE_WIDE_LANES
    if constexpr (sizeof(Value) == 64) return wide::sqrt(x);
#endif
#if defined(__AVX2__)
    if constexpr (sizeof(Value) == 32) return (Value)wide256::sqrt(x);
#endif
    Value root = x;
    for (std::size_t lane = 0; lane < K; ++lane) root[lane] = std::sqrt(x[lane]);
    return root;
  }

  // Transposes the K x K tile held in m[0 … K): m[i][j] becomes m[j][i]. Each stage swaps the
  // off-diagonal sub-blocks of size B, two shuffles per pair of rows.
  template <std::size_t B = 1, class V>
  static void transpose(V* m) noexcept {
    if constexpr (B < K) {
      for (std::size_t i = 0; i < K; ++i) {
        if (i & B) continue;
        const V a = m[i], b = m[i + B];
        m[i] = shuffle<B, false>(a, b, std::make_index_sequence<K>{});
        m[i + B] = shuffle<B, true>(a, b, std::make_index_sequence<K>{});
      }
      transpose<B * 2>(m);
    }
  }

 private:
  static constexpr Mask index() noexcept { return index_of(std::make_index_sequence<K>{}); }
  template <std::size_t... J>
  static constexpr Mask index_of(std::index_sequence<J...>) noexcept { return Mask{static_cast<Int>(J)...}; }
  // Lane j of a stage's result: below K from the first row, from K on from the second.
  template <std::size_t B, bool High>
  static constexpr int stage_lane(std::size_t j) noexcept {
    return static_cast<int>(High ? ((j & B) ? K + j : j + B) : ((j & B) ? K + j - B : j));
  }
  template <std::size_t B, bool High, class V, std::size_t... J>
  static V shuffle(V a, V b, std::index_sequence<J...>) noexcept {
    return __builtin_shufflevector(a, b, stage_lane<B, High>(J)...);
  }
};

template <class T>
struct Lanes<T, 1> {
  static constexpr std::size_t width = 1;
  using Element = T;
  using Value = T;
  using Mask = bool;
  using Count = std::uint64_t;

  static Value splat(T v) noexcept { return v; }
  static Value load(const T* at) noexcept { return *at; }
  static void store(T* at, Value v) noexcept { *at = v; }
  static Value select(Mask m, Value yes, Value no) noexcept { return m ? yes : no; }
  static Mask valid(Value x) noexcept { return x == x; }
  static Mask is_zero(Value x) noexcept { return x == T(0); }
  static Mask less(Value a, Value b) noexcept { return a < b; }
  static Mask greater(Value a, Value b) noexcept { return a > b; }
  static Mask equal(Value a, Value b) noexcept { return a == b; }
  static Mask not_above(Value a, Value b) noexcept { return a <= b; }
  static Mask finite(Value x) noexcept { return x - x == T(0); }
  static Value abs(Value x) noexcept { return std::fabs(x); }
  static Mask both(Mask a, Mask b) noexcept { return a && b; }
  static Mask either(Mask a, Mask b) noexcept { return a || b; }
  static Mask but_not(Mask a, Mask b) noexcept { return a && !b; }
  static Mask invert(Mask m) noexcept { return !m; }
  static Count ones(Mask m) noexcept { return m ? 1 : 0; }
  static Mask positive(Count c) noexcept { return c > 0; }
  static Mask none(Count c) noexcept { return c == 0; }
  static Mask same_count(Count a, Count b) noexcept { return a == b; }
  // Which of two positions wins is seldom predictable: a select by mask, not a branch.
  static Count select_count(Mask m, Count yes, Count no) noexcept {
    const Count mask = -static_cast<Count>(m);
    return (yes & mask) | (no & ~mask);
  }
  static Count count(std::size_t c) noexcept { return c; }
  static Mask at_least(Count c, std::size_t bound) noexcept { return c >= bound; }
  static constexpr Mask all_set() noexcept { return true; }
  static bool any(Mask m) noexcept { return m; }
  static bool all(Mask m) noexcept { return m; }
  static Value to_value(Count c) noexcept { return static_cast<T>(c); }
  static Value sqrt(Value x) noexcept { return std::sqrt(x); }
};

// Position k of every lane, where each lane's block is a row of its own.
template <class L, class E>
struct Rows {
  E* const* rows;
  typename L::Value load(std::size_t k) const noexcept {
    if constexpr (L::width == 1) {
      return rows[0][k];
    } else {
      typename L::Value v;
      for (std::size_t lane = 0; lane < L::width; ++lane) v[lane] = rows[lane][k];
      return v;
    }
  }
  void finish() const noexcept {}
  void store(std::size_t k, typename L::Value v) const noexcept {
    if constexpr (L::width == 1) {
      rows[0][k] = v;
    } else {
      for (std::size_t lane = 0; lane < L::width; ++lane) rows[lane][k] = v[lane];
    }
  }
};

// Position k of every lane of a boolean series (one byte per position), as a mask.
template <class L>
struct ConditionRows {
  const std::uint8_t* const* rows;
  typename L::Mask load(std::size_t k) const noexcept {
    if constexpr (L::width == 1) {
      return rows[0][k] != 0;
    } else {
      typename L::Mask m;
      for (std::size_t lane = 0; lane < L::width; ++lane) m[lane] = rows[lane][k] != 0 ? -1 : 0;
      return m;
    }
  }
};

#undef MORVANE_WIDE_COMPARE

}  // namespace morvane::algo::MORVANE_ISA
