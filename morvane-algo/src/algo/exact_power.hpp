#pragma once
// d^k as the moment kernel defines it: d multiplied into itself k − 1 times, each product rounded
// to the element type (d itself for k ≤ 1), with the bits of that loop but in bounded time for
// any k.
//
// The loop's sign is that of d^k (negative exactly when d is negative and k odd, zeros and
// infinities included), and since rounding to nearest is symmetric its magnitude is the orbit
// of a = |d| under f(M) = round(M·a). f is monotone, so:
//  * a > 1: M grows strictly (M ≥ a > 1 is normal and M·(a − 1) is at least an ulp of M) until
//    it overflows to infinity;
//  * a < 1: M shrinks until it meets the largest fixed point of f not above it. Fixed points
//    other than 0 exist only on the grid of the subnormals (values below 2^P times the smallest
//    subnormal, P the significand width), where they form an initial run 0 … F;
//  * a ≥ 2 or a ≤ 1/2: every step doubles or halves M at least, so the orbit reaches infinity or
//    0 within (exponent range + P) steps — about 2 150 for double, 300 for float — and plain
//    multiplication is the quickest walk.
// For 1/2 < a < 2 the orbit can take up to ~2^62 steps. While M stays on one binade's grid
// (M = m·2^e, integer m) the step is m → m + u with u = round(m·(a − 1)), and u stays the same
// for a computable run of steps; such runs are taken in one jump (for a within a few ulps of 1
// there are only a handful per binade). Ties, binade crossings and runs too short to be worth
// computing are walked by plain multiplication. Once the remaining steps exceed a proven bound
// on how long the orbit can take to settle, the settled value is returned directly.
//
// Runs are short when a − 1 is near the square root of the ulp of 1 (about 2^-26 in double,
// 2^-12 in float): the increment then changes at almost every step. The walk there costs about
// one plain multiplication per step until the order passes the settling bound — a handful of
// milliseconds at worst in float, up to the bound (~5·10^10 steps) in double.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace morvane::algo::MORVANE_ISA {

// Orders below this are multiplied out without looking: the usual ones, and the hot path.
inline constexpr std::uint64_t kUnchecked = 64;

namespace exact_power_detail {

__extension__ typedef unsigned __int128 Wide;

template <class T>
struct Format {
  static constexpr int P = std::numeric_limits<T>::digits;
  // exponent of the smallest subnormal: the grid spacing below 2^P times it
  static constexpr int low_grid = std::numeric_limits<T>::min_exponent - P;
  // 2^top is the first power of two beyond the finite range
  static constexpr int top = std::numeric_limits<T>::max_exponent;
  static constexpr std::uint64_t one = std::uint64_t{1} << (P - 1);  // 2^(P−1)
};

// Steps after which no orbit from M can still be moving (saturating at 2^64 − 1: "no bound").
constexpr double kNoBound = 1.8e19;

inline std::uint64_t as_steps(double bound) noexcept {
  return bound >= kNoBound || !(bound == bound) ? ~std::uint64_t{0} : static_cast<std::uint64_t>(bound) + 1;
}

// Growth, a > 1, from M ≥ 1 (the orbit of a itself): a rounded product is at least the exact one times (1 − 2^-P), so M grows by a
// factor g = a·(1 − 2^-P) > 1 per step at least and overflows after log(2^top / M) / log(g)
// steps at most. The computed logarithms are within a few ulps; the factor and the additive
// slack cover that.
template <class T>
std::uint64_t growth_bound(T M, T a) noexcept {
  using F = Format<T>;
  const double ln_g = std::log1p(static_cast<double>(a) - 1.0) + std::log1p(-std::ldexp(1.0, -F::P));
  if (!(ln_g > 0)) return ~std::uint64_t{0};
  const double room = F::top * std::log(2.0) - std::log(static_cast<double>(M)) + 1e-9;
  return as_steps(room / ln_g * (1 + 0x1p-20) + 8);
}

// Decay, a < 1: above the grid of the subnormals M falls by a factor h = a·(1 + 2^-P) per step
// at least, and by at least one representable value per step; on that grid (m < 2^P) it falls
// by m·(1 − a) − 1/2, at least half of m·(1 − a) while that is 1 or more, and after that by at
// least 1 per step until it meets a fixed point below 1/(1 − a).
template <class T>
std::uint64_t decay_bound(T M, T a) noexcept {
  using F = Format<T>;
  const double delta = 1.0 - static_cast<double>(a);  // exact
  int ex;
  std::frexp(M, &ex);  // M < 2^ex
  const int binades = ex > F::low_grid + F::P ? ex - (F::low_grid + F::P) : 0;
  double above = 0;
  if (binades > 0) {
    above = static_cast<double>(binades) * static_cast<double>(F::one) + 1;
    // −log h ≥ δ − 2^-P, exactly computed; the logarithms themselves would cancel to noise for
    // a one ulp below 1
    const double shrink = delta - std::ldexp(1.0, -F::P);
    if (shrink > 0) {
      const double fall = static_cast<double>(ex) - (F::low_grid + F::P);  // ≥ log2(M / 2^(low_grid+P))
      above = std::fmin(above, fall * std::log(2.0) / shrink * (1 + 0x1p-20) + 2);
    }
  }
  const double grid = std::ldexp(1.0, F::P);
  const double on_grid = std::fmin(grid + 1, 2 * std::log(std::fmax(grid * delta, 1.0)) / delta + 1 / delta + 4);
  return as_steps((above + on_grid) * (1 + 0x1p-20) + 8);
}

// The largest fixed point of M → round(M·a) for 1/2 < a < 1, a multiple of the smallest
// subnormal: the largest m < 2^P with m·(1 − a) < 1/2, or the tie m·(1 − a) = 1/2 when m is
// even (round to even keeps it).
template <class T>
T lowest_fixed(T a) noexcept {
  using F = Format<T>;
  const std::uint64_t A = static_cast<std::uint64_t>(std::ldexp(a, F::P));  // a = A / 2^P
  const std::uint64_t E = (std::uint64_t{1} << F::P) - A;                    // 1 − a = E / 2^P
  const std::uint64_t half = F::one;                                         // 2^P / 2
  std::uint64_t fixed = (half - 1) / E;
  if (half % E == 0 && (half / E) % 2 == 0) fixed = half / E;
  if (fixed > (std::uint64_t{1} << F::P) - 1) fixed = (std::uint64_t{1} << F::P) - 1;
  return std::ldexp(static_cast<T>(fixed), F::low_grid);
}

// A positive finite value as m·2^e on its binade's grid of representable values: m < 2^P, and
// m ≥ 2^(P−1) except on the grid of the subnormals (e = low_grid), which also carries the lowest
// normal binade, spaced alike. In the encoding that is bits = (e − low_grid)·2^(P−1) + m.
template <class T>
struct Grid {
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  std::uint64_t m;
  int e;

  static Grid of(T x) noexcept {
    using F = Format<T>;
    const auto bits = static_cast<std::uint64_t>(std::bit_cast<Bits>(x));
    const auto biased = static_cast<int>(bits >> (F::P - 1));
    const std::uint64_t fraction = bits & (F::one - 1);
    if (biased == 0) return {fraction, F::low_grid};
    return {fraction | F::one, F::low_grid + biased - 1};
  }

  T value() const noexcept {
    using F = Format<T>;
    return std::bit_cast<T>(static_cast<Bits>((static_cast<std::uint64_t>(e - F::low_grid) << (F::P - 1)) + m));
  }
};

// n / d, by one 64-bit division when n fits (always in float)
inline Wide quotient(Wide n, Wide d) noexcept {
  if ((n >> 64) == 0 && (d >> 64) == 0) return static_cast<std::uint64_t>(n) / static_cast<std::uint64_t>(d);
  return n / d;
}

// Plain multiplications of a walk: runs this short are cheaper walked than computed.
constexpr std::uint64_t kWalk = 16;

// The magnitude after `left` more multiplications of M by a (M ≥ 0 and a ≥ 0, not NaN).
template <class T>
T orbit(T M, T a, std::uint64_t left) noexcept {
  using F = Format<T>;
  if (left == 0 || M == 0 || std::isinf(M) || a == 1) return M;  // 0, ∞ and 1 are fixed
  if (!(a > T(0.5) && a < T(2))) {
    // reaches 0 or ∞ within a couple of thousand steps (see above)
    for (; left > 0; --left) {
      const T next = M * a;
      if (next == M) return M;
      M = next;
    }
    return M;
  }
  const bool grows = a > 1;
  if (left >= (grows ? growth_bound(M, a) : decay_bound(M, a))) {
    if (grows) return std::numeric_limits<T>::infinity();
    const T fixed = lowest_fixed(a);
    return M < fixed ? M : fixed;
  }
  // a = A / 2^s with P-bit A; |a − 1| = E / 2^s
  const int s = grows ? F::P - 1 : F::P;
  const std::uint64_t A = static_cast<std::uint64_t>(std::ldexp(a, s));
  const std::uint64_t E = grows ? A - (std::uint64_t{1} << s) : (std::uint64_t{1} << s) - A;
  const Wide half = Wide{1} << (s - 1);
  const std::uint64_t ceiling = (std::uint64_t{1} << F::P) - 1;
  while (left > 0) {
    if (M == 0 || std::isinf(M)) return M;
    Grid<T> g = Grid<T>::of(M);
    std::uint64_t& m = g.m;
    // Runs on this grid, taken in integers.
    for (;;) {
      if (left == 0) return g.value();
      // m·a = q + rest / 2^s exactly
      const Wide product = Wide{m} * A;
      const std::uint64_t q = static_cast<std::uint64_t>(product >> s);
      const Wide rest = product & ((Wide{1} << s) - 1);
      if (rest == half) break;  // a tie rounds by the parity of m: walked
      const std::uint64_t next = q + (rest > half ? 1 : 0);
      const std::uint64_t u = grows ? next - m : m - next;  // |increment| of m at this step
      if (u == 0) return g.value();                          // a fixed point
      // Steps i = 0 … run − 1 from m_i = m ± i·u keep the increment while m_i·E/2^s stays
      // strictly within (u − 1/2, u + 1/2), and stay on this grid while the result does and,
      // shrinking above the subnormals, the exact product stays at or above 2^(P−1).
      Wide limit;
      if (grows) {
        const Wide last = quotient((Wide{2} * u + 1) * half - 1, E);  // largest m_i with m_i·E < (u + 1/2)·2^s
        limit = last >= m ? quotient(last - m, u) + 1 : 0;
        const Wide room = m + u <= ceiling ? (ceiling - m - u) / u + 1 : 0;
        if (room < limit) limit = room;
      } else {
        const Wide first = quotient((Wide{2} * u - 1) * half, E) + 1;  // smallest m_i with m_i·E > (u − 1/2)·2^s
        limit = m >= first ? quotient(Wide{m} - first, u) + 1 : 0;
        if (g.e > F::low_grid) {
          const std::uint64_t floor = F::one + u + 1;  // m_i − u − 1/2 > 2^(P−1)
          const Wide room = m >= floor ? (m - floor) / u + 1 : 0;
          if (room < limit) limit = room;
        }
      }
      const std::uint64_t run = limit < left ? static_cast<std::uint64_t>(limit) : left;
      if (run < kWalk) break;
      const std::uint64_t moved = run * u;  // the result stays within the grid
      m = grows ? m + moved : m - moved;
      left -= run;
    }
    M = g.value();
    for (std::uint64_t j = 0; j < kWalk && left > 0; ++j, --left) {
      const T next = M * a;
      if (next == M) return M;
      M = next;
    }
  }
  return M;
}

}  // namespace exact_power_detail

template <class T>
T power(T d, std::uint64_t k) noexcept {
  T p = d;
  std::uint64_t j = 1;
  for (; j < k && j < kUnchecked; ++j) p = p * d;
  if (j >= k || p != p) return p;
  const T magnitude = exact_power_detail::orbit(std::fabs(p), std::fabs(d), k - j);
  return std::signbit(d) && (k & 1) ? -magnitude : magnitude;
}

}  // namespace morvane::algo::MORVANE_ISA
