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

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using morvane::algo::Context;
using morvane::binding::ArrayKind;
using morvane::binding::Axis;
using morvane::binding::FunctionDef;
using morvane::binding::Invoker;
using morvane::binding::KernelArgs;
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
std::vector<Array> part(const std::vector<Array>& whole, const std::vector<std::size_t>& positions) {
  std::vector<Array> out;
  for (const Array& a : whole) {
    Array p{a.kind, a.elem, std::vector<std::uint8_t>(positions.size() * a.elem)};
    for (std::size_t i = 0; i < positions.size(); ++i) {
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
  const bool cross = def.axis == Axis::cross_section;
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
  ctx.flags = in.u8() & 7;
  KernelArgs scalars;
  for (std::size_t j = 0; j < def.layout.scalars; ++j) {
    std::uint8_t b = in.u8();
    if (def.layout.scalar_kinds[j] == ScalarKind::u64) {
      scalars.scalars[j].u = std::min(kInts[b % std::size(kInts)], limit_of(def, j));
    }
    else scalars.scalars[j].d = kFloats[b % std::size(kFloats)];
  }
  std::vector<Array> panel = make_arrays<T>(def, n, in);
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
  for (const auto& positions : parts) {
    std::vector<Array> one = part(panel, positions);
    const morvane::algo::Status status = run(kernel, alone, one, scalars);
    if (whole.ok() != status.ok() || (!whole && whole.message() != status.message())) {
      fail(def, ctx, n, "the outcome alone differs from the panel's", positions[0]);
    }
    if (!whole) continue;
    for (std::size_t j = 0; j < panel.size(); ++j) {
      if (!is_out(panel[j].kind)) continue;
      const std::size_t e = panel[j].elem;
      for (std::size_t i = 0; i < positions.size(); ++i) {
        if (!same(panel[j], positions[i], one[j], i)) {
          fail(def, ctx, n, "the panel differs from the part alone", positions[i]);
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const FunctionDef& def = kFunctions[in.u8() % kFunctions.size()];
  if (excluded(def)) return 0;
  if (def.f32 != nullptr && (in.u8() & 1)) {
    check<float>(def, def.f32, in);
  } else {
    check<double>(def, def.f64, in);
  }
  return 0;
}

#ifndef MORVANE_LIBFUZZER
// Without libFuzzer: random inputs for argv[1] seconds (default 10), seed argv[2].
int main(int argc, char** argv) {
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
