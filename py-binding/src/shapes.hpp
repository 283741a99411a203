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

// The private entry of the panel layers: the row `def` run under a context given with the call,
// fn(start, end, groups, flags, r, inputs…, scalars…), all positional, the process-wide context
// neither read nor written. The arrays are C-contiguous arrays of any shape, taken as their
// flat series. Returns r; or NotImplemented, with no exception, when the arrays are not as it
// takes them (another element type, not C-contiguous, r read-only or sharing memory with an
// input, or no element at all), so that the caller prepares them and calls again.
PyObject* call_in_context(const FunctionDef& def, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames);

}  // namespace morvane::binding
