// power(d, k) against the loop it stands for: d multiplied into itself k − 1 times. The loop runs
// once per base (many bases side by side, which the compiler may vectorise: the chains are
// independent) and power() is compared with its prefix at every small k and at dense samples of
// k up to 2^24 (float) or 2^26 (double) for the bases nearest 1, less far elsewhere; where the
// loop has settled (0, infinity, a fixed point or NaN) the settled value, with the sign of the
// order's parity, is compared up to 2^64 − 1.

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "exact_power.hpp"

using morvane::algo::MORVANE_ISA::power;

static int failures = 0;

template <class T>
static auto bits(T x) {
  if constexpr (sizeof(T) == 4) {
    std::uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
  } else {
    std::uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
  }
}

template <class T>
static void check(T d, std::uint64_t k, T expected) {
  const T got = power(d, k);
  if (bits(got) == bits(expected)) return;
  if (++failures <= 20) {
    std::fprintf(stderr, "power(%a, %" PRIu64 ") = %a, multiplied out %a\n", static_cast<double>(d), k,
                 static_cast<double>(got), static_cast<double>(expected));
  }
}

// Every k ≤ `every`, then steps of `ratio` with a random offset, up to `reach`.
static std::vector<std::uint64_t> samples(std::uint64_t every, std::uint64_t reach, double ratio,
                                          std::mt19937_64& rng) {
  std::vector<std::uint64_t> ks;
  for (std::uint64_t k = 0; k <= every && k <= reach; ++k) ks.push_back(k);
  for (double k = static_cast<double>(every); k < static_cast<double>(reach);) {
    const double next = k * ratio + 1;
    const auto lo = static_cast<std::uint64_t>(k) + 1, hi = static_cast<std::uint64_t>(next);
    ks.push_back(std::min<std::uint64_t>(lo + rng() % (hi - lo + 1), reach));
    k = next;
  }
  ks.push_back(reach);
  return ks;
}

// Orders far beyond any loop: for bases whose loop has settled.
static std::vector<std::uint64_t> huge_orders(std::uint64_t from, std::mt19937_64& rng) {
  std::vector<std::uint64_t> ks;
  for (int shift = 1; shift < 64; ++shift) {
    const std::uint64_t k = std::uint64_t{1} << shift;
    if (k <= from) continue;
    ks.insert(ks.end(), {k - 1, k, k + 1, k + rng() % k});
  }
  ks.insert(ks.end(), {from + 1, from + 2, from + 4097, ~std::uint64_t{0}, ~std::uint64_t{0} - 1});
  return ks;
}

template <class T>
static bool fixed(T p, T d) {
  return p != p || std::fabs(p * d) == std::fabs(p);
}

// The loop over up to `reach` orders for the bases, kLanes at a time.
template <class T>
static void against_loop(const std::vector<T>& bases, std::uint64_t every, std::uint64_t reach, double ratio,
                         std::mt19937_64& rng) {
  constexpr std::size_t kLanes = 128 / sizeof(T);  // enough independent chains to fill the multiplier
  const std::vector<std::uint64_t> ks = samples(every, reach, ratio, rng);
  for (std::size_t first = 0; first < bases.size(); first += kLanes) {
    const std::size_t lanes = std::min(kLanes, bases.size() - first);
    T d[kLanes], p[kLanes];
    for (std::size_t l = 0; l < kLanes; ++l) d[l] = p[l] = bases[first + (l < lanes ? l : 0)];
    for (std::size_t l = 0; l < lanes; ++l) check(d[l], 0, d[l]);
    std::uint64_t k = 1;  // p = d^k
    bool settled = false;
    for (std::size_t next = 1; next < ks.size() && !settled; ++next) {
      for (; k < ks[next]; ++k) {
        for (std::size_t l = 0; l < kLanes; ++l) p[l] = p[l] * d[l];
      }
      for (std::size_t l = 0; l < lanes; ++l) check(d[l], k, p[l]);
      settled = true;
      for (std::size_t l = 0; l < lanes; ++l) settled = settled && fixed(p[l], d[l]);
    }
    if (!settled) continue;
    // Every lane holds its final value: only the sign still follows the order.
    for (std::uint64_t big : huge_orders(k, rng)) {
      for (std::size_t l = 0; l < lanes; ++l) {
        const T magnitude = std::fabs(p[l]);
        check(d[l], big, p[l] != p[l] ? p[l] : (std::signbit(d[l]) && (big & 1) ? -magnitude : magnitude));
      }
    }
  }
}

// The bases `from` … `to` ulps above and below ±centre.
template <class T>
static void add_neighbours(std::vector<T>& out, T centre, int from, int to) {
  T up = centre, down = centre;
  for (int n = 1; n <= to; ++n) {
    up = std::nextafter(up, std::numeric_limits<T>::infinity());
    down = std::nextafter(down, -std::numeric_limits<T>::infinity());
    if (n >= from) out.insert(out.end(), {up, down, -up, -down});
  }
}

// Bases for which a − 1 is about 2^-e, e = from, from + by, … to: runs of one increment short
// or long.
template <class T>
static void add_scales(std::vector<T>& out, int from, int to, std::mt19937_64& rng, int by = 1) {
  std::uniform_real_distribution<double> spread(1.0, 2.0);
  for (int e = from; e <= to; e += by) {
    for (int j = 0; j < 2; ++j) {
      const T step = static_cast<T>(std::ldexp(spread(rng), -e));
      out.insert(out.end(), {T(1) + step, T(1) - step, -(T(1) + step), -(T(1) - step)});
    }
  }
}

static void single_precision(std::mt19937_64& rng) {
  using L = std::numeric_limits<float>;
  // Near ±1 the loop runs long: the whole 2^24 orders for the closest bases. Farther out the
  // powers pass more binades and more changes of increment, and cost more to check: sampled
  // less densely there.
  std::vector<float> nearest, near_one;
  add_neighbours(nearest, 1.0f, 1, 16);
  against_loop(nearest, 4096, std::uint64_t{1} << 24, 1.003, rng);
  add_neighbours(near_one, 1.0f, 17, 300);
  against_loop(near_one, 1024, std::uint64_t{1} << 22, 1.2, rng);

  std::vector<float> others = {0.0f, -0.0f, 1.0f, -1.0f, L::infinity(), -L::infinity(), L::quiet_NaN(),
                               L::max(), -L::max(), L::min(), -L::min(), L::denorm_min(), -L::denorm_min(),
                               0.5f, -0.5f, 2.0f, -2.0f};
  for (float centre : {0.5f, 2.0f}) add_neighbours(others, centre, 1, 300);
  add_scales(others, 2, 22, rng);
  std::uniform_int_distribution<std::uint32_t> any_bits;
  std::uniform_real_distribution<float> around_one(0.0f, 3.0f);
  for (int j = 0; j < 200; ++j) {
    const std::uint32_t b = any_bits(rng);
    float x;
    std::memcpy(&x, &b, 4);
    others.push_back(x);                 // any exponent, now and then NaN or a subnormal
    others.push_back(around_one(rng));  // near the middle
    const std::uint32_t sub = b & 0x807fffffu;  // a subnormal of either sign
    std::memcpy(&x, &sub, 4);
    others.push_back(x);
  }
  against_loop(others, 1024, std::uint64_t{1} << 22, 1.02, rng);
}

static void double_precision(std::mt19937_64& rng) {
  using L = std::numeric_limits<double>;
  std::vector<double> near_one;
  add_neighbours(near_one, 1.0, 1, 4);
  against_loop(near_one, 4096, std::uint64_t{1} << 26, 1.01, rng);

  // Bases that overflow or underflow, or settle on a subnormal fixed point, within the loop.
  std::vector<double> settling = {0.0, -0.0, L::infinity(), -L::infinity(), L::quiet_NaN(), L::max(),
                                  L::min(), L::denorm_min(), -L::denorm_min(), 1.5, -0.75, 3.0, 1e-300, 1e300};
  add_scales(settling, 2, 9, rng);
  for (double centre : {0.5, 2.0}) add_neighbours(settling, centre, 1, 8);
  std::uniform_int_distribution<std::uint64_t> any_bits;
  for (int j = 0; j < 40; ++j) {
    const std::uint64_t b = any_bits(rng);
    double x;
    std::memcpy(&x, &b, 8);
    settling.push_back(x);
  }
  against_loop(settling, 1024, std::uint64_t{1} << 22, 1.05, rng);

  // Between the two, where the increment changes at almost every step.
  std::vector<double> between;
  add_scales(between, 13, 40, rng, 2);
  against_loop(between, 1024, std::uint64_t{1} << 18, 1.05, rng);
}

int main() {
  std::mt19937_64 rng(20240611);
  single_precision(rng);
  double_precision(rng);
  if (failures) std::fprintf(stderr, "%d mismatches\n", failures);
  return failures ? 1 : 0;
}
