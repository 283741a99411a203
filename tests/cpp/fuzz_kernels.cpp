// Kernel-level fuzzing over the registration table the module is built from: for a row, a width,
// a panel, a context and parameters drawn from the input bytes, the panel computed at once
// (blocks side by side in vector lanes, spread over the pool) must equal each block computed
// alone, or for a cross-sectional kernel each time step computed alone. Every array is its own
// allocation of exactly its length, so that AddressSanitizer sees any access past a block.
//
// Built with clang's -fsanitize=fuzzer this is a libFuzzer target; built without it, main()
// feeds it random inputs for the number of seconds given as its first argument.
// MORVANE_FUZZ_EXCLUDE: comma-separated function names whose panel is not its parts by design.
// MORVANE_FUZZ_LIMITS: "name:j=limit,..." caps integer parameter j of a function whose cost grows
// with it by design (tests/calls.py gives both lists).

#include "../../py-binding/src/lib.cpp"  // kFunctions, the rows exactly as the module has them
#include "../../py-binding/src/evaluation_module.cpp"  // kEvaluationFunctions, those of _evaluation

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using morvane::algo::Context;
using morvane::binding::ArrayKind;
using morvane::binding::Axis;
using morvane::binding::FunctionDef;
using morvane::binding::Invoker;
using morvane::binding::KernelArgs;
using morvane::binding::kEvaluationFunctions;
using morvane::binding::kFunctions;
using morvane::binding::ScalarKind;

// The input bytes, read front to back; zeros once they run out.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  std::uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
  std::uint64_t seed() {
    std::uint64_t s = 0;
    for (int i = 0; i < 8; ++i) s = s << 8 | u8();
    return s;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// One array of a call: its own allocation of exactly its bytes.
struct Array {
  ArrayKind kind;
  std::size_t elem;                // bytes per element
  std::vector<std::uint8_t> bytes; // exact size: nothing to read past without ASan noticing
  std::size_t len() const { return bytes.size() / elem; }
};

bool is_out(ArrayKind k) { return k == ArrayKind::float_out || k == ArrayKind::bool_out; }

// A row computed across the securities of each time step; per_step rows write one value per step.
bool across(const FunctionDef& def) { return def.axis != Axis::time_series; }

// A per-step row's result holds one value per time step of the panel of n values.
void to_per_step(const FunctionDef& def, std::vector<Array>& arrays, std::size_t steps) {
  if (def.axis != Axis::per_step) return;
  for (Array& a : arrays) {
    if (is_out(a.kind)) a.bytes.resize(steps * a.elem);
  }
}
bool is_flag(ArrayKind k) { return k == ArrayKind::bool_out || k == ArrayKind::bool_in; }

template <class T>
T value_of(std::uint8_t b, std::mt19937_64& rng) {
  if (b >= 250) return std::numeric_limits<T>::quiet_NaN();
  if (b == 249) return std::numeric_limits<T>::infinity();
  if (b == 248) return -std::numeric_limits<T>::infinity();
  if (b < 64) return static_cast<T>(static_cast<int>(b % 7) - 3);  // ties and zeros
  if (b < 128) return static_cast<T>(std::ldexp(static_cast<double>(rng() % 2001) - 1000.0, static_cast<int>(rng() % 80) - 40));
  return static_cast<T>(0.5 + static_cast<double>(rng() % 1000) / 666.0);
}

template <class T>
std::vector<Array> make_arrays(const FunctionDef& def, std::size_t n, Bytes& in) {
  std::mt19937_64 rng(in.seed());
  const std::uint8_t nan_bias = in.u8();
  std::vector<Array> arrays;
  for (std::size_t j = 0; j < def.layout.arrays; ++j) {
    ArrayKind kind = def.layout.array_kinds[j];
    Array a{kind, is_flag(kind) ? 1 : sizeof(T), {}};
    a.bytes.resize(n * a.elem);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t b = in.u8();
      if (b == 0) b = static_cast<std::uint8_t>(rng());  // past the input: random, NaN as often as asked
      if (rng() % 256 < nan_bias / 4) b = 255;
      if (is_out(kind)) {
        if (is_flag(kind)) a.bytes[i] = 1;
        else { T s = T(-7); std::memcpy(&a.bytes[i * a.elem], &s, sizeof(T)); }
      } else if (is_flag(kind)) {
        a.bytes[i] = b & 1;
      } else {
        T v = value_of<T>(b, rng);
        std::memcpy(&a.bytes[i * a.elem], &v, sizeof(T));
      }
    }
    arrays.push_back(std::move(a));
  }
  return arrays;
}

morvane::algo::Status run(Invoker kernel, const Context& ctx, std::vector<Array>& arrays, const KernelArgs& scalars) {
  KernelArgs args = scalars;
  for (std::size_t j = 0; j < arrays.size(); ++j) {
    args.data[j] = arrays[j].bytes.data();
    args.len[j] = arrays[j].len();
  }
  return kernel(ctx, args);
}

// The elements at `positions` of every array, in their own exact allocations; outputs fresh.
// A per-step output holds the part's one step.
std::vector<Array> part(const std::vector<Array>& whole, const std::vector<std::size_t>& positions, bool per_step) {
  std::vector<Array> out;
  for (const Array& a : whole) {
    const std::size_t len = per_step && is_out(a.kind) ? 1 : positions.size();
    Array p{a.kind, a.elem, std::vector<std::uint8_t>(len * a.elem)};
    for (std::size_t i = 0; i < len; ++i) {
      if (is_out(a.kind)) {
        if (is_flag(a.kind)) p.bytes[i] = 1;
        else if (a.elem == 4) { float s = -7; std::memcpy(&p.bytes[i * 4], &s, 4); }
        else { double s = -7; std::memcpy(&p.bytes[i * 8], &s, 8); }
      } else {
        std::memcpy(&p.bytes[i * a.elem], &a.bytes[positions[i] * a.elem], a.elem);
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

// The same bits, or both NaN (a NaN's sign and payload carry nothing).
bool same(const Array& a, std::size_t i, const Array& b, std::size_t k) {
  const std::uint8_t* x = &a.bytes[i * a.elem];
  const std::uint8_t* y = &b.bytes[k * b.elem];
  if (std::memcmp(x, y, a.elem) == 0) return true;
  if (is_flag(a.kind)) return false;
  if (a.elem == 4) {
    float u, v;
    std::memcpy(&u, x, 4);
    std::memcpy(&v, y, 4);
    return std::isnan(u) && std::isnan(v);
  }
  double u, v;
  std::memcpy(&u, x, 8);
  std::memcpy(&v, y, 8);
  return std::isnan(u) && std::isnan(v);
}

[[noreturn]] void fail(const FunctionDef& def, const Context& ctx, std::size_t n, const char* what, std::size_t where) {
  std::fprintf(stderr, "%s: %s at %zu (n=%zu, start=%d, end=%d, groups=%u, flags=%llu)\n", def.signature, what,
               where, n, ctx.start, ctx.end, ctx.groups, static_cast<unsigned long long>(ctx.flags));
  std::abort();
}

std::string_view name_of(const FunctionDef& def) {
  std::string_view sig(def.signature);
  return sig.substr(0, sig.find('('));
}

bool excluded(const FunctionDef& def) {
  const char* list = std::getenv("MORVANE_FUZZ_EXCLUDE");
  if (list == nullptr) return false;
  std::string_view name = name_of(def), rest(list);
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    if (rest.substr(0, comma) == name) return true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}


// The largest value integer parameter j of `def` is given, from MORVANE_FUZZ_LIMITS.
std::uint64_t limit_of(const FunctionDef& def, std::size_t j) {
  const char* list = std::getenv("MORVANE_FUZZ_LIMITS");
  std::string_view rest(list == nullptr ? "" : list);
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    std::size_t colon = item.find(':'), equals = item.find('=');
    if (colon == std::string_view::npos || equals == std::string_view::npos || item.substr(0, colon) != name_of(def)) {
      continue;
    }
    if (std::strtoull(std::string(item.substr(colon + 1, equals - colon - 1)).c_str(), nullptr, 10) != j) continue;
    return std::strtoull(std::string(item.substr(equals + 1)).c_str(), nullptr, 10);
  }
  return ~std::uint64_t{0};
}

template <class T>
void check(const FunctionDef& def, Invoker kernel, Bytes& in) {
  static const std::uint64_t kInts[] = {0, 1, 2, 3, 4, 5, 7, 10, 17, 64, ~std::uint64_t{0}};
  static const double kFloats[] = {0.0, 0.1, 0.25, 0.5, 0.75, 1.0, 2.0, -1.0, 1e6};
  const bool cross = across(def);
  const bool per_step = def.axis == Axis::per_step;
  Context ctx;
  ctx.groups = in.u8() % 2 ? in.u8() % 9 : in.u8();
  const std::size_t groups = std::max<std::size_t>(ctx.groups, 1);
  std::size_t n = in.u16() % 1500;
  if (cross) n = groups * (n % 64);
  auto position = [&](std::uint8_t b) -> std::int32_t {
    switch (b % 5) {
      case 0: case 1: return 0;
      case 2: return static_cast<std::int8_t>(in.u8());
      case 3: return b & 8 ? INT32_MIN : INT32_MAX;
      default: return static_cast<std::int32_t>(in.u16()) - 32768;
    }
  };
  ctx.start = cross ? 0 : position(in.u8());
  ctx.end = cross ? 0 : position(in.u8());
  // The flag bits, and now and then a positions window's count in the upper half.
  const std::uint8_t flag_bits = in.u8();
  ctx.flags = (flag_bits & 7) | (flag_bits & 0x80 ? std::uint64_t{1u + (flag_bits >> 3 & 7u)} << morvane::algo::kMinCountShift : 0);
  KernelArgs scalars;
  for (std::size_t j = 0; j < def.layout.scalars; ++j) {
    std::uint8_t b = in.u8();
    if (def.layout.scalar_kinds[j] == ScalarKind::u64) {
      scalars.scalars[j].u = std::min(kInts[b % std::size(kInts)], limit_of(def, j));
    }
    else scalars.scalars[j].d = kFloats[b % std::size(kFloats)];
  }
  std::vector<Array> panel = make_arrays<T>(def, n, in);
  if (cross) to_per_step(def, panel, n / groups);
  const morvane::algo::Status whole = run(kernel, ctx, panel, scalars);
  if (!whole && n % groups != 0) return;  // kernels that take whole panels only refuse it as a whole

  // The parts: the blocks (a shorter last one included), or the cross-sections g * steps + t.
  std::vector<std::vector<std::size_t>> parts;
  if (cross) {
    const std::size_t steps = n / groups;
    for (std::size_t t = 0; t < steps; ++t) {
      std::vector<std::size_t> p;
      for (std::size_t g = 0; g < groups; ++g) p.push_back(g * steps + t);
      parts.push_back(std::move(p));
    }
  } else if (n > 0) {
    const std::size_t len = n >= groups ? n / groups : 1;
    for (std::size_t lo = 0; lo < n; lo += len) {
      std::vector<std::size_t> p;
      for (std::size_t i = lo; i < std::min(lo + len, n); ++i) p.push_back(i);
      parts.push_back(std::move(p));
    }
  }
  Context alone = ctx;
  if (!cross) alone.groups = 1;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const std::vector<std::size_t>& positions = parts[p];
    std::vector<Array> one = part(panel, positions, per_step);
    const morvane::algo::Status status = run(kernel, alone, one, scalars);
    if (whole.ok() != status.ok() || (!whole && whole.message() != status.message())) {
      fail(def, ctx, n, "the outcome alone differs from the panel's", positions[0]);
    }
    if (!whole) continue;
    for (std::size_t j = 0; j < panel.size(); ++j) {
      if (!is_out(panel[j].kind)) continue;
      if (per_step) {
        if (!same(panel[j], p, one[j], 0)) fail(def, ctx, n, "the step differs from the step alone", p);
        continue;
      }
      for (std::size_t i = 0; i < positions.size(); ++i) {
        if (!same(panel[j], positions[i], one[j], i)) {
          fail(def, ctx, n, "the panel differs from the part alone", positions[i]);
        }
      }
    }
  }
}


// ------------------------------------------------------------------------------------- digest
// Every row in both widths over a fixed set of panels, contexts and parameters, every output's
// bits folded into one 64-bit hash. Builds that print the same digest computed the same bits:
// instruction sets, compilers, architectures and thread counts are compared by it. Nothing here
// may depend on the standard library's implementation: the values come from explicit
// arithmetic on a fixed generator, the hash is written out.

// splitmix64: the generator of the digest's data, its output fixed by these few lines.
class Mix64 {
 public:
  explicit Mix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() { return finish(state_ += 0x9e3779b97f4a7c15ULL); }
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }  // [0, 1), exact
  static std::uint64_t finish(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

// Every word goes through the full mix, so that a change in any bit reaches all of the hash.
class Hash {
 public:
  void add(std::uint64_t word) { h_ = Mix64::finish(h_ ^ word) + 0x9e3779b97f4a7c15ULL; }
  void add(std::string_view text) {
    add(text.size());
    for (unsigned char c : text) add(c);
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0x6d6f7276616e6521ULL;
};

// The bits of output element i, every NaN as the one quiet NaN with a clear sign (a NaN's sign
// and payload may differ between paths that agree on everything else).
std::uint64_t canonical_bits(const Array& a, std::size_t i) {
  const std::uint8_t* p = &a.bytes[i * a.elem];
  if (a.elem == 1) return *p;
  if (a.elem == 4) {
    std::uint32_t u;
    std::memcpy(&u, p, 4);
    return (u & 0x7fffffffU) > 0x7f800000U ? 0x7fc00000U : u;
  }
  std::uint64_t u;
  std::memcpy(&u, p, 8);
  return (u & 0x7fffffffffffffffULL) > 0x7ff0000000000000ULL ? 0x7ff8000000000000ULL : u;
}

// The panels: one block; blocks side by side (37 = two 16-lane tiles and a rest that goes alone);
// a short last block; more blocks than elements; one panel long enough to be split over several
// workers. Cross-sectional rows take the panel's whole time steps.
struct DigestPanel {
  std::uint32_t groups;
  std::size_t n;
  bool every_position;  // also run under the start/end variants
};
constexpr DigestPanel kDigestPanels[] = {
    {1, 240, true}, {37, 37 * 96, true}, {9, 9 * 41 + 8, true}, {50, 20, true}, {40, 40 * 300, false},
};

// What the values of a panel look like: a clean random walk with ties; a rough mix of NaN, both
// infinities, signed zeros, ties, huge and subnormal values; long NaN gaps between walks.
enum class Style { clean, rough, gaps };
constexpr Style kStyles[] = {Style::clean, Style::rough, Style::gaps};

constexpr std::pair<std::int32_t, std::int32_t> kPositions[] = {{0, 0}, {7, -5}, {-30, 0}};
constexpr std::uint64_t kDigestInts[] = {0, 1, 2, 3, 5, 10, 30, 200};
constexpr double kDigestFloats[] = {0.0, 0.1, 0.25, 0.5, 1.0, 2.0, -1.0, 1e6};
static_assert(std::size(kDigestInts) == std::size(kDigestFloats), "one parameter set per index");

// A value of the width's range, made in double (every operation exact or correctly rounded)
// and rounded once to T.
template <class T>
T rough_value(Mix64& g, double& walk) {
  constexpr int max_exp = std::numeric_limits<T>::max_exponent;  // 128 or 1024
  constexpr int min_exp = std::numeric_limits<T>::min_exponent;  // -125 or -1021
  const double sign = g.next() & 1 ? -1.0 : 1.0;
  const std::uint64_t kind = g.below(100);
  if (kind < 12) return std::numeric_limits<T>::quiet_NaN();
  if (kind < 14) return static_cast<T>(sign * std::numeric_limits<double>::infinity());
  if (kind < 17) return static_cast<T>(sign * 0.0);
  if (kind < 32) return static_cast<T>(static_cast<double>(g.below(7)) - 3.0);  // ties
  // One draw per statement: the order in which a call's arguments are evaluated is the
  // compiler's choice, and differs between targets.
  if (kind < 36) {
    const double mantissa = 1.0 + g.unit();
    return static_cast<T>(sign * std::ldexp(mantissa, max_exp - 2 - static_cast<int>(g.below(12))));
  }
  if (kind < 40) {  // a short mantissa: exact in double even below the normal range, rounded once to T
    const double mantissa = 1.0 + static_cast<double>(g.below(256)) / 256.0;
    return static_cast<T>(sign * std::ldexp(mantissa, min_exp - 2 - static_cast<int>(g.below(20))));
  }
  if (kind < 70) {
    const double mantissa = g.unit();
    return static_cast<T>(sign * std::ldexp(mantissa, static_cast<int>(g.below(21)) - 10));
  }
  walk += static_cast<double>(static_cast<std::int64_t>(g.below(9)) - 4) * 0.125;
  return static_cast<T>(walk);
}

template <class T>
std::vector<Array> digest_inputs(const FunctionDef& def, std::size_t n, Style style, std::uint64_t seed) {
  // The names of the arrays, in order: a category takes a few whole values.
  std::vector<std::string_view> names;
  std::string_view params(def.signature);
  params = params.substr(params.find('(') + 1);
  while (!params.empty() && params.front() != ')') {
    std::size_t stop = params.find_first_of(",)");
    names.push_back(params.substr(0, stop));
    params = params.substr(stop);
    if (params.front() == ',') params = params.substr(params.find_first_not_of(", "));
  }
  std::vector<Array> arrays;
  for (std::size_t j = 0; j < def.layout.arrays; ++j) {
    const ArrayKind kind = def.layout.array_kinds[j];
    Array a{kind, is_flag(kind) ? 1 : sizeof(T), std::vector<std::uint8_t>(n * (is_flag(kind) ? 1 : sizeof(T)))};
    Mix64 g(seed * 0x100 + j);
    const bool category = j < names.size() && names[j] == "category";
    const std::uint64_t nan_percent = style == Style::clean ? 0 : 8;
    double walk = 100.0 + static_cast<double>(g.below(50));
    std::size_t gap = 0;  // NaN positions still to come in the current gap
    for (std::size_t i = 0; i < n; ++i) {
      if (is_out(kind)) continue;
      if (is_flag(kind)) {
        a.bytes[i] = g.below(3) == 0;
        continue;
      }
      T v;
      if (style == Style::gaps && gap == 0 && g.below(40) == 0) gap = 1 + g.below(60);
      if (gap > 0) {
        --gap;
        v = std::numeric_limits<T>::quiet_NaN();
      } else if (category) {
        v = g.below(100) < nan_percent ? std::numeric_limits<T>::quiet_NaN() : static_cast<T>(g.below(5));
      } else if (style == Style::rough) {
        v = rough_value<T>(g, walk);
      } else {
        walk += static_cast<double>(static_cast<std::int64_t>(g.below(9)) - 4) * 0.125;
        v = static_cast<T>(walk);
      }
      std::memcpy(&a.bytes[i * sizeof(T)], &v, sizeof(T));
    }
    arrays.push_back(std::move(a));
  }
  return arrays;
}

// Outputs start from a value no kernel writes, so that positions left alone count too.
void reset_outputs(std::vector<Array>& arrays) {
  for (Array& a : arrays) {
    if (!is_out(a.kind)) continue;
    if (is_flag(a.kind)) {
      std::fill(a.bytes.begin(), a.bytes.end(), std::uint8_t{2});
    } else if (a.elem == 4) {
      const float s = -7;
      for (std::size_t i = 0; i < a.len(); ++i) std::memcpy(&a.bytes[i * 4], &s, 4);
    } else {
      const double s = -7;
      for (std::size_t i = 0; i < a.len(); ++i) std::memcpy(&a.bytes[i * 8], &s, 8);
    }
  }
}

// One row in one width: every panel, style, context and parameter set, in a fixed order.
template <class T>
std::uint64_t digest_row(const FunctionDef& def, std::size_t row, Invoker kernel) {
  Hash h;
  const bool cross = across(def);
  for (std::size_t p = 0; p < std::size(kDigestPanels); ++p) {
    const DigestPanel& panel = kDigestPanels[p];
    // A cross-sectional row takes whole time steps, or the panel as it is when it has none.
    const std::size_t n = cross && panel.n >= panel.groups ? panel.n / panel.groups * panel.groups : panel.n;
    for (std::size_t s = 0; s < std::size(kStyles); ++s) {
      std::vector<Array> arrays = digest_inputs<T>(def, n, kStyles[s], (row * 16 + p) * 4 + s);
      to_per_step(def, arrays, n / panel.groups);
      for (const auto& [start, end] : kPositions) {
        if (!panel.every_position && (start != 0 || end != 0)) continue;
        for (std::uint64_t flags = 0; flags < 4; ++flags) {
          const Context ctx{start, end, panel.groups, flags};
          const std::size_t sets = def.layout.scalars == 0 ? 1 : std::size(kDigestInts);
          for (std::size_t c = 0; c < sets; ++c) {
            KernelArgs scalars;
            for (std::size_t j = 0; j < def.layout.scalars; ++j) {
              const std::size_t k = (c + 3 * j) % std::size(kDigestInts);
              if (def.layout.scalar_kinds[j] == ScalarKind::u64) scalars.scalars[j].u = kDigestInts[k];
              else scalars.scalars[j].d = kDigestFloats[k];
            }
            reset_outputs(arrays);
            const morvane::algo::Status status = run(kernel, ctx, arrays, scalars);
            h.add(status.ok() ? 1 : 2);
            if (!status) h.add(status.message());
            for (const Array& a : arrays) {
              if (!is_out(a.kind)) continue;
              for (std::size_t i = 0; i < a.len(); ++i) h.add(canonical_bits(a, i));
            }
          }
        }
      }
    }
  }
  return h.value();
}

// Prints "digest <16 hex digits>", and before it with `per_row` "row <name> <width> <hash>": of
// _algo's table, or with `evaluation` of _evaluation's (a digest of its own, so that _algo's
// stays what it was).
int print_digest(bool per_row, bool evaluation) {
  Hash all;
  const std::span<const FunctionDef> table =
      evaluation ? std::span<const FunctionDef>(kEvaluationFunctions) : std::span<const FunctionDef>(kFunctions);
  for (std::size_t row = 0; row < table.size(); ++row) {
    const FunctionDef& def = table[row];
    const std::string name(name_of(def));
    const std::uint64_t f64 = digest_row<double>(def, row, def.f64);
    all.add(name);
    all.add(f64);
    if (per_row) std::printf("row %s f64 %016llx\n", name.c_str(), static_cast<unsigned long long>(f64));
    if (def.f32 != nullptr) {
      const std::uint64_t f32 = digest_row<float>(def, row, def.f32);
      all.add(f32);
      if (per_row) std::printf("row %s f32 %016llx\n", name.c_str(), static_cast<unsigned long long>(f32));
    }
  }
  std::printf("digest %016llx\n", static_cast<unsigned long long>(all.value()));
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// "--digest" among the arguments, with "--rows" and "--evaluation" or not: -1 when not asked for
// the digest.
int digest_mode(int argc, char** argv) {
  bool digest = false, rows = false, evaluation = false;
  for (int i = 1; i < argc; ++i) {
    digest = digest || std::strcmp(argv[i], "--digest") == 0;
    rows = rows || std::strcmp(argv[i], "--rows") == 0;
    evaluation = evaluation || std::strcmp(argv[i], "--evaluation") == 0;
  }
  return digest ? print_digest(rows, evaluation) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::size_t row = in.u8() % (kFunctions.size() + kEvaluationFunctions.size());
  const FunctionDef& def =
      row < kFunctions.size() ? kFunctions[row] : kEvaluationFunctions[row - kFunctions.size()];
  if (excluded(def)) return 0;
  if (def.f32 != nullptr && (in.u8() & 1)) {
    check<float>(def, def.f32, in);
  } else {
    check<double>(def, def.f64, in);
  }
  return 0;
}

#ifdef MORVANE_LIBFUZZER
// libFuzzer calls this before it reads its own flags: `fuzz_kernels --digest` prints the digest
// instead of fuzzing.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const int digest = digest_mode(*argc, *argv);
  if (digest >= 0) std::exit(digest);
  return 0;
}
#else
// Without libFuzzer: random inputs for argv[1] seconds (default 10), seed argv[2]; or the digest.
int main(int argc, char** argv) {
  const int digest = digest_mode(argc, argv);
  if (digest >= 0) return digest;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  std::mt19937_64 rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::size_t runs = 0;
  std::vector<std::uint8_t> input;
  while (std::chrono::steady_clock::now() < until) {
    input.resize(rng() % 4096);
    for (auto& b : input) b = static_cast<std::uint8_t>(rng());
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
  }
  std::printf("fuzz_kernels: %zu inputs, no fault\n", runs);
  return 0;
}
#endif
