#pragma once
// A computing function is one row: its text signature, its docstring, its binding shape and
// its two kernel entries. Everything the generic call path needs to know about the kernel's
// parameters (which arrays are outputs, which are boolean, which scalars are integers) is read
// off the kernel entry's own signature at compile time.

#include <array>
#include <cstdint>
#include <span>
#include <type_traits>

#include "args.hpp"
#include "arrays.hpp"
#include "morvane/algo/context.hpp"
#include "morvane/algo/error.hpp"

namespace morvane::binding {

inline constexpr std::size_t kMaxArrays = 6;
inline constexpr std::size_t kMaxScalars = 3;

// One array set and the scalar parameters, as the kernel will see them. Left uninitialised on
// purpose: only the slots of the function's own layout are filled and read, and zeroing the
// rest would be a measurable part of a short call.
struct KernelArgs {
  void* data[kMaxArrays];
  std::size_t len[kMaxArrays];
  Scalar scalars[kMaxScalars];
};

using Invoker = algo::Status (*)(const algo::Context&, const KernelArgs&);

struct KernelLayout {
  std::uint8_t arrays = 0;
  std::array<ArrayKind, kMaxArrays> array_kinds{};
  std::uint8_t scalars = 0;
  std::array<ScalarKind, kMaxScalars> scalar_kinds{};

  constexpr bool operator==(const KernelLayout&) const = default;
};

namespace detail {

template <class P> inline constexpr bool is_span = false;
template <class E> inline constexpr bool is_span<std::span<E>> = true;

template <class P>
constexpr ArrayKind array_kind() {
  using E = typename P::element_type;
  using V = std::remove_const_t<E>;
  static_assert(std::is_same_v<V, float> || std::is_same_v<V, double> || std::is_same_v<V, std::uint8_t>,
                "kernel arrays hold float, double or bytes (booleans)");
  constexpr bool out = !std::is_const_v<E>;
  if constexpr (std::is_same_v<V, std::uint8_t>) return out ? ArrayKind::bool_out : ArrayKind::bool_in;
  return out ? ArrayKind::float_out : ArrayKind::float_in;
}

template <class P>
constexpr ScalarKind scalar_kind() {
  static_assert(std::is_same_v<P, std::uint64_t> || std::is_floating_point_v<P>,
                "kernel scalars are unsigned 64-bit integers or floats");
  return std::is_same_v<P, std::uint64_t> ? ScalarKind::u64 : ScalarKind::f64;
}

// Where parameter j of the kernel comes from: its index among the arrays or among the scalars.
template <class... P>
constexpr std::array<std::size_t, sizeof...(P)> slots() {
  constexpr bool spans[] = {is_span<P>...};
  std::array<std::size_t, sizeof...(P)> out{};
  std::size_t arrays = 0, scalars = 0;
  for (std::size_t j = 0; j < sizeof...(P); ++j) out[j] = spans[j] ? arrays++ : scalars++;
  return out;
}

template <class P>
constexpr void add_param(KernelLayout& l) {
  if constexpr (is_span<P>) {
    l.array_kinds[l.arrays++] = array_kind<P>();
  } else {
    l.scalar_kinds[l.scalars++] = scalar_kind<P>();
  }
}

template <class P>
P take(const KernelArgs& args, std::size_t slot) {
  if constexpr (is_span<P>) {
    using E = typename P::element_type;
    return P(static_cast<E*>(args.data[slot]), args.len[slot]);
  } else if constexpr (std::is_same_v<P, std::uint64_t>) {
    return args.scalars[slot].u;
  } else {
    return static_cast<P>(args.scalars[slot].d);  // rounded to the element type
  }
}

template <auto Kernel>
struct KernelTraits;

template <class... P, algo::Status (*Kernel)(const algo::Context&, P...)>
struct KernelTraits<Kernel> {
  static constexpr KernelLayout layout() {
    KernelLayout l{};
    (add_param<P>(l), ...);
    return l;
  }

  static algo::Status invoke(const algo::Context& ctx, const KernelArgs& args) {
    return call(ctx, args, std::index_sequence_for<P...>{});
  }
  template <std::size_t... J>
  static algo::Status call(const algo::Context& ctx, const KernelArgs& args, std::index_sequence<J...>) {
    constexpr auto where = slots<P...>();
    return Kernel(ctx, take<P>(args, where[J])...);
  }
};

}  // namespace detail

// The binding shapes: which message a call gets when nothing matches, and whether (and how)
// lists of arrays are accepted.
enum class Shape : std::uint8_t { one_input, one_condition, two_inputs, crossing, conditional, many_inputs };

struct ShapeRules {
  const char* no_match;       // the single arrays matched no element type
  bool list_mode;
  const char* list_no_match;  // list elements matched no element type
  bool list_slice_messages;   // a non-contiguous array of a set: the slice messages, not no_match
};

constexpr ShapeRules rules_of(Shape shape) {
  switch (shape) {
    case Shape::one_input:
    case Shape::one_condition:
      return {"invalid input", true, "invalid input", false};
    case Shape::two_inputs:
      return {"invalid input", true, "invalid input list", true};
    case Shape::crossing:
      return {"invalid input (expected bool, float, float)", false, nullptr, false};
    case Shape::conditional:
      return {"invalid input (expected float, float, bool)", false, nullptr, false};
    case Shape::many_inputs:
      return {"invalid input", false, nullptr, false};
  }
  return {};
}

// Whether a function computes each security's time series alone or each time step across the
// securities (per_step: one value per time step, r as long as a security's series); the
// package's panel layer and the tests split their work along it.
enum class Axis : std::uint8_t { time_series, cross_section, per_step };

struct FunctionDef {
  const char* signature;  // "ma(r, input, periods)"
  const char* doc;
  Shape shape;
  Axis axis;
  KernelLayout layout;
  Invoker f64;
  Invoker f32;            // nullptr: float64 arrays only
};

// A row of the table. The float kernel may be left out for functions that take float64 only.
template <auto Kernel64, auto Kernel32 = nullptr>
constexpr FunctionDef define(const char* signature, const char* doc, Shape shape, Axis axis = Axis::time_series) {
  using T64 = detail::KernelTraits<Kernel64>;
  constexpr KernelLayout layout = T64::layout();
  static_assert(layout.arrays >= 1 && is_output(layout.array_kinds[0]), "the first array is the output r");
  static_assert(layout.arrays <= kMaxArrays && layout.scalars <= kMaxScalars);
  Invoker f32 = nullptr;
  if constexpr (!std::is_null_pointer_v<decltype(Kernel32)>) {
    static_assert(detail::KernelTraits<Kernel32>::layout() == layout, "both widths take the same parameters");
    f32 = &detail::KernelTraits<Kernel32>::invoke;
  }
  return {signature, doc, shape, axis, layout, &T64::invoke, f32};
}

}  // namespace morvane::binding
