#pragma once
// Values of several independent blocks side by side, so that one instruction advances the same
// position of every block. Each lane keeps its own chain of operations in its own order, so a
// result is the same to the bit as when its block is computed alone. Lanes<T, 1> is the plain
// scalar case; rules are written once against this interface and serve both.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace morvane::algo {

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
  static Value select(Mask m, Value yes, Value no) noexcept { return m ? yes : no; }
  static Mask valid(Value x) noexcept { return x == x; }
  static Mask is_zero(Value x) noexcept { return x == Value{}; }
  static Mask both(Mask a, Mask b) noexcept { return a & b; }
  static Mask but_not(Mask a, Mask b) noexcept { return a & ~b; }
  static Mask invert(Mask m) noexcept { return ~m; }
  static Count ones(Mask m) noexcept { return -m; }  // 1 where the mask is set
  static Mask positive(Count c) noexcept { return c > 0; }
  static Mask none(Count c) noexcept { return c == 0; }
  // A count of positions in lanes fits 32 bits (longer blocks go one by one), and 32-bit integers
  // convert to either width in one instruction.
  static Value to_value(Count c) noexcept {
    typedef std::int32_t Narrow __attribute__((vector_size(K * sizeof(std::int32_t))));
    return __builtin_convertvector(__builtin_convertvector(c, Narrow), Value);
  }
  // The correctly rounded square root of every lane. Blocks side by side run only where the
  // processor has AVX2, so a 256-bit vector takes the one instruction; other widths go lane by
  // lane (std::sqrt keeps errno, which keeps the compiler from vectorising it).
#if defined(__x86_64__)
  [[gnu::target("avx2")]]
#endif
  static Value sqrt(Value x) noexcept {
#if defined(__x86_64__)
    if constexpr (sizeof(Value) == 32 && sizeof(T) == 8) return _mm256_sqrt_pd(x);
    if constexpr (sizeof(Value) == 32 && sizeof(T) == 4) return _mm256_sqrt_ps(x);
#endif
    Value root;
    for (std::size_t lane = 0; lane < K; ++lane) root[lane] = std::sqrt(x[lane]);
    return root;
  }

  // Transposes the K x K tile held in m[0 … K): m[i][j] becomes m[j][i]. Each stage swaps the
  // off-diagonal sub-blocks of size B, two shuffles per pair of rows.
  template <std::size_t B = 1>
  static void transpose(Value* m) noexcept {
    if constexpr (B < K) {
      constexpr Mask keep_low = stage_mask<B, false>(std::make_index_sequence<K>{});
      constexpr Mask keep_high = stage_mask<B, true>(std::make_index_sequence<K>{});
      for (std::size_t i = 0; i < K; ++i) {
        if (i & B) continue;
        const Value a = m[i], b = m[i + B];
        m[i] = __builtin_shuffle(a, b, keep_low);
        m[i + B] = __builtin_shuffle(a, b, keep_high);
      }
      transpose<B * 2>(m);
    }
  }

 private:
  // Shuffle indices: below K from the first row, from K on from the second.
  template <std::size_t B, bool High, std::size_t... J>
  static constexpr Mask stage_mask(std::index_sequence<J...>) noexcept {
    return Mask{static_cast<Int>(High ? ((J & B) ? K + J : J + B) : ((J & B) ? K + J - B : J))...};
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
  static Value select(Mask m, Value yes, Value no) noexcept { return m ? yes : no; }
  static Mask valid(Value x) noexcept { return x == x; }
  static Mask is_zero(Value x) noexcept { return x == T(0); }
  static Mask both(Mask a, Mask b) noexcept { return a && b; }
  static Mask but_not(Mask a, Mask b) noexcept { return a && !b; }
  static Mask invert(Mask m) noexcept { return !m; }
  static Count ones(Mask m) noexcept { return m ? 1 : 0; }
  static Mask positive(Count c) noexcept { return c > 0; }
  static Mask none(Count c) noexcept { return c == 0; }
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

}  // namespace morvane::algo
