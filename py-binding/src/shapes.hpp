#pragma once
// The one call path of every computing function: bind the arguments, convert the scalars, take
// the context snapshot, view the arrays as float64 or else float32 (or as lists of arrays),
// run the kernel and turn its error into ValueError.

#include "args.hpp"
#include "functions.hpp"
#include "python.hpp"

namespace morvane::binding {

PyObject* call_function(const FunctionDef& def, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames);

}  // namespace morvane::binding
