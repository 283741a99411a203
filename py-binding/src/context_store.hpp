#pragma once
// The process-wide context that set_ctx writes and every computing call snapshots. Its lock is
// never waited for: a writer that cannot have it fails, a reader that cannot have it uses the
// default context.

#include "morvane/algo/context.hpp"
#include "python.hpp"

namespace morvane::binding {

// set_ctx(start=None, end=None, groups=None, flags=None)
PyObject* set_ctx(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The context of one computing call; emits its debug record. Fails only when the logging
// call raises.
bool snapshot_context(algo::Context& out);

// The context a call is given in place of the process-wide one: start, end, groups and flags
// converted as set_ctx converts them (None is the field's default, 0), then its debug record.
// False with the exception set. The store is neither read nor written.
bool given_context(PyObject* const* fields, algo::Context& out);

}  // namespace morvane::binding
