#pragma once
// Binding positional and keyword arguments to parameter names, and converting scalar
// arguments, with the interpreter's own TypeError texts.

#include <cstdint>

#include "python.hpp"

namespace morvane::binding {

inline constexpr Py_ssize_t kMaxParams = 8;

struct Signature {
  const char* name = nullptr;
  PyObject* params[kMaxParams] = {};  // interned parameter names
  Py_ssize_t count = 0;
  bool all_optional = false;          // set_ctx: every parameter defaults to None
};

// Fills out[0 … count) with borrowed references (nullptr where not given). False with a
// TypeError set when the arguments do not fit.
bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** out);

enum class ScalarKind : std::uint8_t { u64, f64, i32, u32 };

union Scalar {
  std::uint64_t u;
  std::int64_t i;
  double d;
};

// False with the exception set: a TypeError carries the prefix "argument '<name>': ", any
// other conversion error (OverflowError) is left as it is.
bool convert_scalar(PyObject* value, ScalarKind kind, PyObject* name, Scalar& out);

}  // namespace morvane::binding
