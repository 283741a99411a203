#pragma once
// NumPy arrays viewed in place (never copied), and the check that an output does not share
// memory with anything else of the call.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "python.hpp"

namespace morvane::binding {

// What a kernel parameter asks of its array.
enum class ArrayKind : std::uint8_t { float_out, float_in, bool_out, bool_in };

constexpr bool is_output(ArrayKind kind) { return kind == ArrayKind::float_out || kind == ArrayKind::bool_out; }
constexpr bool is_bool(ArrayKind kind) { return kind == ArrayKind::bool_out || kind == ArrayKind::bool_in; }

// Filled by view_array; uninitialised before, like KernelArgs.
struct ArrayView {
  char* data;
  Py_ssize_t len;
  Py_ssize_t stride;        // in bytes
  Py_ssize_t itemsize;

  // Kernels walk element by element, so the stride must be one element (or not matter).
  bool contiguous() const noexcept { return len < 2 || stride == itemsize; }

  // The bytes the view may touch, [low, high); empty for an empty array.
  std::uintptr_t low() const noexcept {
    auto base = reinterpret_cast<std::uintptr_t>(data);
    return stride < 0 && len > 0 ? base + (len - 1) * stride : base;
  }
  std::uintptr_t high() const noexcept {
    if (len == 0) return low();
    auto base = reinterpret_cast<std::uintptr_t>(data);
    return (stride > 0 ? base + (len - 1) * stride : base) + itemsize;
  }
};

inline bool overlaps(const ArrayView& a, const ArrayView& b) noexcept {
  return a.low() < b.high() && b.low() < a.high() && a.len > 0 && b.len > 0;
}

// Views `obj` as a one-dimensional, aligned array of NumPy type `type_num` in native byte
// order, writable when asked. False, with no exception, when it is anything else.
bool view_array(PyObject* obj, int type_num, bool writable, ArrayView& out) noexcept;

// The same for an array of any number of dimensions whose elements lie in C order without gaps,
// viewed as the one series of its elements: a panel of securities x time is its blocks one after
// the other. False, with no exception, for anything else (Fortran order, strided views).
bool view_flat_array(PyObject* obj, int type_num, bool writable, ArrayView& out) noexcept;

// The outputs of a list-mode call: each must be apart from every other output and from every
// input; inputs may share memory with each other.
class OutputRegistry {
 public:
  void reserve(std::size_t n) { outputs_.reserve(n); }
  void add(const ArrayView& out) { outputs_.push_back(out); }
  // Call once every output is in; false if two outputs overlap.
  bool seal();
  // After seal: whether `input` stays clear of every output.
  bool clear_of_outputs(const ArrayView& input) const noexcept;

 private:
  std::vector<ArrayView> outputs_;
};

}  // namespace morvane::binding
