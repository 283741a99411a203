#include "arrays.hpp"

namespace morvane::binding {

bool view_array(PyObject* obj, int type_num, bool writable, ArrayView& out) noexcept {
  if (!PyArray_Check(obj)) return false;
  auto* array = reinterpret_cast<PyArrayObject*>(obj);
  if (PyArray_NDIM(array) != 1 || PyArray_TYPE(array) != type_num || !PyArray_ISNOTSWAPPED(array)) return false;
  // Kernels load whole elements through typed pointers: data off the element's alignment (a
  // view into a byte buffer at an odd offset) would be read and written out of bounds of C++.
  if (!PyArray_ISALIGNED(array)) return false;
  if (writable && !PyArray_ISWRITEABLE(array)) return false;
  out.data = static_cast<char*>(PyArray_DATA(array));
  out.len = PyArray_DIM(array, 0);
  out.stride = PyArray_STRIDE(array, 0);
  out.itemsize = PyArray_ITEMSIZE(array);
  return true;
}

bool view_flat_array(PyObject* obj, int type_num, bool writable, ArrayView& out) noexcept {
  if (!PyArray_Check(obj)) return false;
  auto* array = reinterpret_cast<PyArrayObject*>(obj);
  if (PyArray_TYPE(array) != type_num || !PyArray_ISNOTSWAPPED(array) || !PyArray_ISALIGNED(array)) return false;
  if (!PyArray_IS_C_CONTIGUOUS(array) || (writable && !PyArray_ISWRITEABLE(array))) return false;
  out.data = static_cast<char*>(PyArray_DATA(array));
  out.len = PyArray_SIZE(array);
  out.itemsize = PyArray_ITEMSIZE(array);
  out.stride = out.itemsize;
  return true;
}

bool OutputRegistry::seal() {
  std::erase_if(outputs_, [](const ArrayView& v) { return v.len == 0; });
  std::sort(outputs_.begin(), outputs_.end(), [](const ArrayView& a, const ArrayView& b) { return a.low() < b.low(); });
  for (std::size_t i = 1; i < outputs_.size(); ++i) {
    if (outputs_[i].low() < outputs_[i - 1].high()) return false;
  }
  return true;
}

bool OutputRegistry::clear_of_outputs(const ArrayView& input) const noexcept {
  if (input.len == 0) return true;
  // Outputs are sorted and disjoint: only the last one starting below the input's end can reach it.
  auto after = std::upper_bound(outputs_.begin(), outputs_.end(), input.high(),
                                [](std::uintptr_t at, const ArrayView& v) { return at <= v.low(); });
  return after == outputs_.begin() || !overlaps(*(after - 1), input);
}

}  // namespace morvane::binding
