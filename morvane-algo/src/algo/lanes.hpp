#pragma once
// Values of several independent blocks side by side, so that one instruction advances the same
// position of every block. Each lane keeps its own chain of operations in its own order, so a
// result is the same to the bit as when its block is computed alone. Lanes<T, 1> is the plain
// scalar case; rules are written once against this interface and serve both.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace morvane::algo {

template <class T, std::size_t K>
struct Lanes {
  static constexpr std::size_t width = K;
  using Int = std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t>;
  typedef T Value __attribute__((vector_size(K * sizeof(T))));
  typedef Int Mask __attribute__((vector_size(K * sizeof(T))));  // all bits set where true
  using Count = Mask;

  static Value splat(T v) noexcept { return Value{} + v; }
  static Mask mask(bool b) noexcept { return Mask{} - Int(b); }
  static Value select(Mask m, Value yes, Value no) noexcept { return m ? yes : no; }
  static Mask valid(Value x) noexcept { return x == x; }
  static Mask is_zero(Value x) noexcept { return x == Value{}; }
  static Mask both(Mask a, Mask b) noexcept { return a & b; }
  static Mask but_not(Mask a, Mask b) noexcept { return a & ~b; }
  static Mask invert(Mask m) noexcept { return ~m; }
  static bool any(Mask m) noexcept {
    Int seen = 0;
    for (std::size_t lane = 0; lane < K; ++lane) seen |= m[lane];
    return seen != 0;
  }
  static Count ones(Mask m) noexcept { return -m; }  // 1 where the mask is set
  static Mask positive(Count c) noexcept { return c > 0; }
  static Mask none(Count c) noexcept { return c == 0; }

  static Value load(const T* const* rows, std::size_t k) noexcept {
    Value v;
    for (std::size_t lane = 0; lane < K; ++lane) v[lane] = rows[lane][k];
    return v;
  }
  static void store(T* const* rows, std::size_t k, Value v) noexcept {
    for (std::size_t lane = 0; lane < K; ++lane) rows[lane][k] = v[lane];
  }
};

template <class T>
struct Lanes<T, 1> {
  static constexpr std::size_t width = 1;
  using Value = T;
  using Mask = bool;
  using Count = std::uint64_t;

  static Value splat(T v) noexcept { return v; }
  static Mask mask(bool b) noexcept { return b; }
  static Value select(Mask m, Value yes, Value no) noexcept { return m ? yes : no; }
  static Mask valid(Value x) noexcept { return x == x; }
  static Mask is_zero(Value x) noexcept { return x == T(0); }
  static Mask both(Mask a, Mask b) noexcept { return a && b; }
  static Mask but_not(Mask a, Mask b) noexcept { return a && !b; }
  static Mask invert(Mask m) noexcept { return !m; }
  static bool any(Mask m) noexcept { return m; }
  static Count ones(Mask m) noexcept { return m ? 1 : 0; }
  static Mask positive(Count c) noexcept { return c > 0; }
  static Mask none(Count c) noexcept { return c == 0; }

  static Value load(const T* const* rows, std::size_t k) noexcept { return rows[0][k]; }
  static void store(T* const* rows, std::size_t k, Value v) noexcept { rows[0][k] = v; }
};

// How many blocks a vector register holds side by side.
template <class T>
inline constexpr std::size_t kLaneCount = 32 / sizeof(T);

}  // namespace morvane::algo
