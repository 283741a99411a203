// The position range, the block split, the worker pool, the two window drivers and the walk back
// of the benchmark metrics, checked
// against direct recomputation. Python cannot reach blocks of 2^31 elements or a driver's window
// bookkeeping directly; these can.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <tuple>
#include <vector>

#include "benchmark_window.hpp"
#include "frame.hpp"
#include "ma.cpp"  // the rules of the moving average and product
#include "window.hpp"

using namespace morvane::algo;
using namespace morvane::algo::MORVANE_ISA;

static int failures = 0;
#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      std::fprintf(stderr, "%s:%d: CHECK(%s)\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

static void position_range() {
  struct Case { std::int32_t start, end; std::size_t len, s, e; };
  const Case cases[] = {
      {0, 0, 10, 0, 10},   {-3, 0, 10, 7, 10},  {12, 0, 10, 9, 10}, {0, -12, 10, 0, 0},
      {5, 3, 10, 5, 3},    {0, 0, 0, 0, 0},     {-3, -1, 0, 0, 0},  {2, 20, 10, 2, 10},
      // Far beyond 2^31 elements a range counted from the end still means the block's end.
      {-5, -1, 3'000'000'000ull, 2'999'999'995ull, 2'999'999'999ull},
  };
  for (const Case& c : cases) {
    Context ctx{c.start, c.end, 0, 0};
    CHECK(ctx.start_of(c.len) == c.s);
    CHECK(ctx.end_of(c.len) == c.e);
  }
  CHECK((Context{-5, 0, 300, 3}.display() == "Context { start: -5, groups: 300, flags: 3 }"));
}

static void block_split() {
  struct Case { std::uint32_t groups; std::size_t total, block_len, blocks; };
  const Case cases[] = {{3, 10, 3, 4}, {0, 7, 7, 1}, {1, 7, 7, 1}, {10, 4, 1, 4}, {4, 0, 0, 0}, {3, 11, 3, 4}};
  for (const Case& c : cases) {
    BlockLayout layout(Context{0, 0, c.groups, 0}, c.total);
    CHECK(layout.block_len == c.block_len);
    CHECK(layout.blocks == c.blocks);
  }
  // Every element lands in exactly one block, and blocks do not cross.
  std::vector<double> data(100'003);
  std::vector<std::atomic<int>> seen(data.size());
  run_blocks(Context{0, 0, 7, 0}, [&](std::span<double> block) {
    for (double& v : block) seen[&v - data.data()].fetch_add(1);
  }, std::span<double>(data));
  for (auto& s : seen) CHECK(s.load() == 1);
}

static void pool() {
  std::atomic<long> total{0};
  parallel_for(16, [&](std::size_t outer) {
    parallel_for(100, [&](std::size_t inner) { total.fetch_add(static_cast<long>(outer * 1000 + inner)); });
  });
  long expected = 0;
  for (long o = 0; o < 16; ++o) for (long i = 0; i < 100; ++i) expected += o * 1000 + i;
  CHECK(total.load() == expected);
  parallel_for(0, [&](std::size_t) { CHECK(false); });

  // A forked child gets a pool of its own. qemu-user cannot fork a process that has threads (the
  // child fails an assertion of the emulator's own), so that check needs one thread there; CI sets
  // MORVANE_UNDER_QEMU_USER when it runs these tests under qemu-user.
  if (std::getenv("MORVANE_UNDER_QEMU_USER") != nullptr && pool_threads() > 1) {
    std::printf("pool: fork check skipped: qemu-user cannot fork a process that has threads\n");
    return;
  }
  pid_t child = fork();
  if (child == 0) {
    std::atomic<int> count{0};
    parallel_for(64, [&](std::size_t) { count.fetch_add(1); });
    _exit(count.load() == 64 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Tracks which positions are in the window: the sum and count of their indices, in doubles
// (exact for these small numbers). A valid position holds its own index. Over several series
// the point is (index, second series, condition): the condition counts the members that take
// it, and the result also names the current position, so that a rule is seen to get it.
template <class L>
struct MembershipRule {
  using Value = typename L::Value;
  using Mask = typename L::Mask;
  Value index_sum = L::splat(0), members = L::splat(0), chosen = L::splat(0);

  static Value index_of(const Value& x) { return x; }
  static Mask condition_of(const Value&) { return L::invert(Mask{}); }
  template <class P>
  static Value index_of(const P& p) { return std::get<0>(p); }
  template <class P>
  static Mask condition_of(const P& p) { return std::get<2>(p); }

  template <class P>
  void enter(const P& p, Mask take) {
    index_sum = L::select(take, index_sum + index_of(p), index_sum);
    members = L::select(take, members + L::splat(1), members);
    chosen = L::select(L::both(take, condition_of(p)), chosen + L::splat(1), chosen);
  }
  template <class P>
  void leave(const P& p, Mask take) {
    index_sum = L::select(take, index_sum - index_of(p), index_sum);
    members = L::select(take, members - L::splat(1), members);
    chosen = L::select(L::both(take, condition_of(p)), chosen - L::splat(1), chosen);
  }
  template <class P>
  Value value(Value count, const P& current) const {
    const Value b = L::splat(64);
    return (((index_sum * b + count) * b + members) * b + chosen) * b + index_of(current);
  }
};

// The same, but a point counts where its first series is valid, whatever the second holds.
template <class L>
struct FirstSeriesRule : MembershipRule<L> {
  template <class P>
  static typename L::Mask valid(const P& p) { return L::valid(MembershipRule<L>::index_of(p)); }
};

static double encode(std::uint64_t index_sum, std::uint64_t count, std::uint64_t members, std::uint64_t chosen,
                     std::size_t current) {
  return (((static_cast<double>(index_sum) * 64 + static_cast<double>(count)) * 64 + static_cast<double>(members)) *
              64 + static_cast<double>(chosen)) * 64 + static_cast<double>(current);
}

static bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// The data of one trial: x holds the index or NaN, y is a second series with NaN of its own and
// `chosen` a boolean one. With one series a position is valid where x is; with several, where
// x and y both are, whatever the condition says.
struct Series {
  std::vector<double> x, y;
  std::vector<std::uint8_t> chosen;
  Series(std::mt19937_64& rng, std::size_t len, std::size_t period) : x(len), y(len), chosen(len) {
    const double nan_share = (rng() % 4) * 0.2;
    std::uniform_real_distribution<> u(0, 1);
    for (std::size_t k = 0; k < len; ++k) {
      x[k] = u(rng) < nan_share ? NAN : static_cast<double>(k % period);
      y[k] = u(rng) < nan_share / 2 ? NAN : 1.0;
      chosen[k] = rng() % 2;
    }
  }
};

// Runs both drivers over one block, on one series or on several.
template <template <class> class Rule = MembershipRule>
static void run_one_block(const Series& d, bool several, std::size_t len, const Range& range, std::uint64_t n,
                          bool strict, double* fixed, std::vector<double>& skipping) {
  using One = Lanes<double, 1>;
  Rule<One> a, b;
  const double* x_row = d.x.data();
  const double* y_row = d.y.data();
  const std::uint8_t* c_row = d.chosen.data();
  std::span<const double> xs(d.x.data(), len), ys(d.y.data(), len);
  std::span<const std::uint8_t> cs(d.chosen.data(), len);
  if (several) {
    fixed_window<One>(Rows<One, double>{&fixed}, points(Rows<One, const double>{&x_row}, Rows<One, const double>{&y_row},
                                                        ConditionRows<One>{&c_row}),
                      len, a, range, n, strict);
    skip_nan_window(std::span<double>(skipping), points_at<double>(xs, ys, cs), b, range, n, strict);
  } else {
    fixed_window<One>(Rows<One, double>{&fixed}, Rows<One, const double>{&x_row}, len, a, range, n, strict);
    skip_nan_window(std::span<double>(skipping), xs, b, range, n, strict);
  }
}

// first_only: over several series, a rule whose points count where x is valid.
static void windows(bool several, bool first_only = false) {
  std::mt19937_64 rng(several ? 8 : 7);
  for (int trial = 0; trial < 3000; ++trial) {
    const std::size_t len = rng() % 40;
    const Series d(rng, len, len + 1);
    const std::uint64_t n = rng() % 8;
    const bool strict = rng() % 2;
    Context ctx{static_cast<std::int32_t>(rng() % 12) - 4, static_cast<std::int32_t>(rng() % 12) - 4, 0, 0};
    const Range range(ctx, len);
    auto valid = [&](std::size_t k) {
      return !std::isnan(d.x[k]) && (!several || first_only || !std::isnan(d.y[k]));
    };
    auto chosen = [&](std::size_t k) { return !several || d.chosen[k] != 0; };

    std::vector<double> fixed(len, -1), skipping(len, -1);
    if (first_only) {
      run_one_block<FirstSeriesRule>(d, several, len, range, n, strict, fixed.data(), skipping);
    } else {
      run_one_block(d, several, len, range, n, strict, fixed.data(), skipping);
    }

    for (std::size_t i = 0; i < len; ++i) {
      if (range.empty() || i < range.s || i >= range.e) {
        CHECK(std::isnan(fixed[i]) && std::isnan(skipping[i]));
        continue;
      }
      // Fixed window: positions max(i − n + 1, 0) … i, history before the range included.
      std::size_t from = i + 1 >= n ? i + 1 - n : 0;
      std::uint64_t sum = 0, members = 0, picked = 0;
      bool gap = false;
      for (std::size_t k = from; k <= i && n > 0; ++k) {
        if (valid(k)) { sum += k; ++members; picked += chosen(k); } else { gap = true; }
      }
      bool emit = !gap && valid(i) && (!strict || i + 1 >= n);
      CHECK(same(fixed[i], emit ? encode(sum, i + 1 >= n ? n : i + 1, members, picked, i) : NAN));

      // NaN-skipping window: the last n valid positions in s … i.
      sum = members = picked = 0;
      std::size_t first = i + 1;
      for (std::size_t k = i + 1; k-- > range.s && members < n;) {
        if (valid(k)) { sum += k; ++members; picked += chosen(k); first = k; }
      }
      emit = valid(i) && (!strict || (members == n && i + 1 - first == n));
      CHECK(same(skipping[i], emit ? encode(sum, members, members, picked, i) : NAN));
    }
  }
}

// Blocks side by side give each block exactly what it gets alone, in both windows, in every
// instruction set the processor has, on one series and on several (a boolean one among them).
template <class L, class Lanes_fn>
static void lanes_case(Lanes_fn run_lanes, bool several, std::uint64_t seed) {
  constexpr std::size_t K = L::width;
  std::mt19937_64 rng(seed);
  for (int trial = 0; trial < 500; ++trial) {
    const std::size_t len = 1 + rng() % (5 * K);
    const Series d(rng, K * len, len);
    std::vector<double> side(K * len, -1), alone(K * len, -1);
    const std::uint64_t n = rng() % (2 * K + 2);
    const bool skip = rng() % 2, strict = rng() % 2;
    const Range range(Context{static_cast<std::int32_t>(rng() % 8) - 3, 0, 0, 0}, len);
    double* rows[K];
    const double *x_rows[K], *y_rows[K];
    const std::uint8_t* c_rows[K];
    for (std::size_t lane = 0; lane < K; ++lane) {
      rows[lane] = side.data() + lane * len;
      x_rows[lane] = d.x.data() + lane * len;
      y_rows[lane] = d.y.data() + lane * len;
      c_rows[lane] = d.chosen.data() + lane * len;
    }
    if (several) {
      run_lanes.template operator()<MembershipRule>(rows, len, range, n, skip, strict, 0, std::tuple<>{}, x_rows, y_rows,
                                                    c_rows);
    } else {
      run_lanes.template operator()<MembershipRule>(rows, len, range, n, skip, strict, 0, std::tuple<>{}, x_rows);
    }
    for (std::size_t lane = 0; lane < K; ++lane) {
      const Series lane_data{[&] {
        Series s = d;
        s.x.erase(s.x.begin(), s.x.begin() + lane * len);
        s.y.erase(s.y.begin(), s.y.begin() + lane * len);
        s.chosen.erase(s.chosen.begin(), s.chosen.begin() + lane * len);
        return s;
      }()};
      std::vector<double> fixed(len), skipping(len);
      run_one_block(lane_data, several, len, range, n, strict, fixed.data(), skipping);
      std::copy_n((skip ? skipping : fixed).begin(), len, alone.begin() + lane * len);
    }
    for (std::size_t k = 0; k < side.size(); ++k) CHECK(same(side[k], alone[k]));
  }
}

// Every lane width the build's instruction set has: 128-bit, and 256- and 512-bit where it has them.
template <class T, class Each>
static void each_width(Each each) {
  each(Lanes<T, 16 / sizeof(T)>{});
  if constexpr (kVectorBytes >= 32) each(Lanes<T, 32 / sizeof(T)>{});
  if constexpr (kVectorBytes >= 64) each(Lanes<T, 64 / sizeof(T)>{});
}

static void lanes(bool several) {
  each_width<double>([&]<class L>(L) {
    lanes_case<L>([]<template <class> class Rule, class... E>(auto&&... args) {
      window_lanes<L, double, Rule, std::tuple<>, E...>(args...);
    }, several, (several ? 12 : 11) + L::width);
  });
}

// Blocks side by side give each block exactly what it gets alone: both windows, both widths,
// every rule, every instruction set the processor has, blocks of every length class (shorter
// than a tile, a partial last tile, long ones), ranges and window lengths around the tile size.
template <class T>
static bool same_bits(T a, T b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class T>
static T random_value(std::mt19937_64& rng, bool product, double nan_share) {
  if (std::uniform_real_distribution<>(0, 1)(rng) < nan_share) return NAN;
  if (rng() % 97 == 0) return rng() % 2 ? INFINITY : -INFINITY;
  if (product) {
    static const T factors[] = {-2, -1, -0.5, 0, -0.0, 0.5, 1, 1.25, 3};
    return factors[rng() % 9];
  }
  return static_cast<T>(std::uniform_real_distribution<>(-100, 100)(rng));
}

template <class L, template <class> class Rule, class Lanes_fn>
static void side_by_side_case(Lanes_fn run_lanes, std::uint64_t seed) {
  using T = typename L::Element;
  using One = Lanes<T, 1>;
  constexpr std::size_t K = L::width;
  std::mt19937_64 rng(seed);
  const bool product = std::is_same_v<Rule<One>, ProductRule<One>>;
  for (int trial = 0; trial < 330; ++trial) {
    // The last trials take windows longer than the slots a driver keeps at hand, whose leaving
    // values are read again.
    const bool long_window = trial >= 300;
    const std::size_t len = long_window ? 1100 + rng() % 500 : trial % 3 == 0 ? 1 + rng() % K : 1 + rng() % (6 * K);
    const double nan_share = std::array{0.0, 0.0, 0.02, 0.2, 0.7, 1.0}[rng() % 6];
    std::vector<T> x(K * len), side(K * len, T(-1)), alone(K * len, T(-1));
    for (T& v : x) v = random_value<T>(rng, product, nan_share);
    const std::uint64_t choices[] = {0, 1, 2, 3, K - 1, K, K + 1, 2 * K + 3, len, len + 1, ~std::uint64_t{0}};
    const std::uint64_t n = long_window ? std::array{600, 1030, 1090}[rng() % 3] : choices[rng() % std::size(choices)];
    // The fixed, NaN-skipping or positions window; the positions window needs as few as one valid
    // value or more than the window can hold.
    const unsigned window = rng() % 3;
    const bool skip = window == 1, strict = rng() % 2;
    const std::uint64_t min_count =
        window == 2 ? std::array<std::uint64_t, 5>{1, 2, K, std::max<std::uint64_t>(n, 1), len + 2}[rng() % 5] : 0;
    const std::int32_t start = rng() % 3 ? 0 : static_cast<std::int32_t>(rng() % (2 * K)) - static_cast<std::int32_t>(K);
    const std::int32_t end = rng() % 4 ? 0 : static_cast<std::int32_t>(rng() % (2 * K)) - static_cast<std::int32_t>(K);
    const Range range(Context{start, end, 0, 0}, len);
    T* rows[K];
    const T* x_rows[K];
    for (std::size_t lane = 0; lane < K; ++lane) {
      rows[lane] = side.data() + lane * len;
      x_rows[lane] = x.data() + lane * len;
    }
    run_lanes(rows, len, range, n, skip, strict && min_count == 0, std::min<std::uint64_t>(min_count, len + 1),
              std::tuple<>{}, x_rows);
    for (std::size_t lane = 0; lane < K; ++lane) {
      T* row = alone.data() + lane * len;
      Rule<One> rule;
      if (skip) {
        skip_nan_window(std::span<T>(row, len), std::span<const T>(x_rows[lane], len), rule, range, n, strict);
      } else {
        fixed_window<One>(Rows<One, T>{&row}, Rows<One, const T>{&x_rows[lane]}, len, rule, range, n,
                          strict && min_count == 0, min_count);
      }
    }
    bool equal = true;
    for (std::size_t k = 0; k < x.size(); ++k) equal &= same_bits(side[k], alone[k]);
    if (!equal) {
      std::fprintf(stderr, "K=%zu width=%zu len=%zu n=%llu skip=%d strict=%d min_count=%llu start=%d end=%d\n", K,
                   sizeof(T), len, static_cast<unsigned long long>(n), skip, strict,
                   static_cast<unsigned long long>(min_count), start, end);
    }
    CHECK(equal);
  }
}

template <class T, template <class> class Rule>
static void side_by_side_rule(std::uint64_t seed) {
  each_width<T>([&]<class L>(L) { side_by_side_case<L, Rule>(window_lanes<L, T, Rule, std::tuple<>, T>, seed + L::width); });
}

static void side_by_side() {
  side_by_side_rule<double, MembershipRule>(11);
  side_by_side_rule<double, MeanRule>(12);
  side_by_side_rule<double, ProductRule>(13);
  side_by_side_rule<float, MeanRule>(14);
  side_by_side_rule<float, ProductRule>(15);
}

// Lanes count positions in 32-bit integers for 32-bit floats: blocks of 2^31 elements and more
// go one by one. The frame hands out blocks without touching their memory, so a span over
// memory that is never read stands for a panel of that size.
static void long_blocks() {
  struct Case { std::uint32_t groups; std::size_t total; bool side_by_side; };
  const std::size_t big = std::size_t{1} << 31;
  const Case cases[] = {{16, 16 * (big - 1), true}, {16, 16 * big, false}, {3, 3 * big + 7, false}};
  static float never_read;
  for (const Case& c : cases) {
    std::size_t calls = 0, side = 0, seen = 0;
    run_block_lanes<8>(Context{0, 0, c.groups, 0}, [&](std::size_t lanes, std::size_t len, float* const*) {
      ++calls;
      side += lanes > 1;
      seen += lanes * len;
    }, std::span<float>(&never_read, c.total));
    CHECK(seen == c.total);
    CHECK((side > 0) == c.side_by_side);
    CHECK(c.side_by_side || calls == c.total / (c.total / c.groups) + (c.total % (c.total / c.groups) != 0));
  }
}

// A whole panel through run_window_kernel (blocks side by side in the fixed window, one by one
// in the NaN-skipping one, a shorter last block alone) gives every block what the drivers give
// it alone, on one series and on several, a boolean one among them.
static void panels(bool several) {
  std::mt19937_64 rng(several ? 14 : 13);
  for (int trial = 0; trial < 300; ++trial) {
    const std::uint32_t groups = 1 + rng() % 11;
    const std::size_t len = 1 + rng() % 25;
    const std::size_t total = groups * len + rng() % 3;  // now and then a shorter last block
    const Series d(rng, total, len);
    const std::uint64_t n = rng() % 9;
    const Context ctx{static_cast<std::int32_t>(rng() % 8) - 3, 0, groups, rng() % 4};
    std::vector<double> panel(total, -1);
    std::span<const double> xs(d.x), ys(d.y);
    std::span<const std::uint8_t> cs(d.chosen);
    if (several) {
      run_window_kernel<MembershipRule>(ctx, std::span<double>(panel), inputs(xs, ys, cs), n);
    } else {
      run_window_kernel<MembershipRule>(ctx, std::span<double>(panel), xs, n);
    }
    const BlockLayout layout(ctx, total);
    for (std::size_t b = 0; b < layout.blocks; ++b) {
      const std::size_t from = b * layout.block_len, this_len = std::min(layout.block_len, total - from);
      Series block = d;
      block.x.erase(block.x.begin(), block.x.begin() + from);
      block.y.erase(block.y.begin(), block.y.begin() + from);
      block.chosen.erase(block.chosen.begin(), block.chosen.begin() + from);
      std::vector<double> fixed(this_len), skipping(this_len);
      run_one_block(block, several, this_len, Range(ctx, this_len), n, ctx.strict(), fixed.data(), skipping);
      const std::vector<double>& alone = ctx.skip_nan() ? skipping : fixed;
      for (std::size_t k = 0; k < this_len; ++k) CHECK(same(panel[from + k], alone[k]));
    }
  }
}

// A build for an instruction set the processor lacks cannot run here.
static bool runnable() {
#if defined(__AVX512F__)
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#elif defined(__AVX2__)
  return __builtin_cpu_supports("avx2");
#else
  return true;
#endif
}

// The walks back over the last n valid observations, all of a block's walks side by side against
// each walk alone, one observation at a time: the same sums to the bit (the side-by-side walks add
// zeros where a walk is short), in one series and in two, under both flags, for windows shorter
// and longer than the block, and with infinities, signed zeros and long runs of NaN.
template <class V>
struct TwoSums {
  V a{}, b{};
  void enter(V x) noexcept {
    a += x;
    b += x * x;
  }
  void enter(V x, V y) noexcept {
    a += x * y;
    b += y - x;
  }
};

template <class T, std::size_t S>
static void walks_back_case(std::mt19937_64& rng) {
  const std::size_t len = rng() % 3 == 0 ? rng() % 8 : rng() % 300;
  const double nan_share = (rng() % 5) * 0.2;
  std::vector<T> series[S];
  std::array<const T*, S> rows;
  for (std::size_t m = 0; m < S; ++m) {
    for (std::size_t k = 0; k < len; ++k) series[m].push_back(random_value<T>(rng, rng() % 4 == 0, nan_share));
    rows[m] = series[m].data();
  }
  const std::uint64_t periods[] = {2, 3, 7, 16, 17, 40, 1u << 20, ~std::uint64_t{0}};
  const std::uint64_t n = periods[rng() % 8];
  const bool strict = rng() % 2;
  const auto start = static_cast<std::int32_t>(rng() % 12) - 6, end = static_cast<std::int32_t>(rng() % 12) - 6;
  const Range range(Context{start, end, 0, 0}, len);
  auto value = [](auto lanes, const auto& s, auto m) { return (s.a / m) * decltype(lanes)::splat(3) - s.b; };
  std::vector<T> side(len, T(-7)), alone(len, T(-7));
  walk_back_block<T, TwoSums>(std::span<T>(side), range, n, strict, rows, value);
  walk_back_one_by_one<T, TwoSums>(std::span<T>(alone), range, n, strict, rows, value);
  bool equal = true;
  for (std::size_t k = 0; k < len; ++k) equal &= same_bits(side[k], alone[k]);
  CHECK(equal);
}

static void walks_back() {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 400; ++trial) {
    walks_back_case<double, 1>(rng);
    walks_back_case<float, 1>(rng);
    walks_back_case<double, 2>(rng);
    walks_back_case<float, 2>(rng);
  }
}

int main() {
  if (!runnable()) {
    std::printf("frame: skipped, the processor lacks this build's instruction set\n");
    return 0;
  }
  position_range();
  block_split();
  pool();
  for (bool several : {false, true}) {
    windows(several);
    lanes(several);
    panels(several);
  }
  windows(true, true);
  side_by_side();
  long_blocks();
  walks_back();
  if (failures) std::fprintf(stderr, "%d checks failed\n", failures);
  else std::printf("frame: all checks passed\n");
  return failures ? 1 : 0;
}
