/*
 * Binds a call's positional array and trailing keyword values (their names in kwnames) to a fixed
 * list of parameter names, and converts single Python objects to the scalar kinds the kernels
 * take. bind_arguments places positional values first, then each keyword by name, and checks for
 * absent parameters last, so one message lists every missing name. Its messages follow the wording
 * of the interpreter's own TypeErrors. convert_scalar sends TypeErrors through prefix_type_error
 * to name the parameter, while range failures stay OverflowErrors.
 */
#include "args.hpp"

#include <string>

namespace morvane::binding {
namespace {

std::string quoted(PyObject* name) {
  const char* text = PyUnicode_AsUTF8(name);
  return std::string("'") + (text ? text : "?") + "'";
}

// Counts the missing names before listing them, because the separator depends on the total: "'r'
// and 'input'" for two, "'r', 'input', and 'k'" for three.
void raise_missing(const Signature& sig, PyObject** out) {
  std::string names;
  Py_ssize_t missing = 0;
  for (Py_ssize_t i = 0; i < sig.count; ++i) missing += out[i] == nullptr;
  Py_ssize_t listed = 0;
  for (Py_ssize_t i = 0; i < sig.count; ++i) {
    if (out[i] != nullptr) continue;
    // listed + 1 == missing marks the last name of three or more, which takes ", and ".
    if (listed > 0) names += missing == 2 ? " and " : (listed + 1 == missing ? ", and " : ", ");
    names += quoted(sig.params[i]);
    ++listed;
  }
  PyErr_Format(PyExc_TypeError, "%s() missing %zd required positional argument%s: %s", sig.name, missing,
               missing == 1 ? "" : "s", names.c_str());
}

// For set_ctx called with 5 values this reads "set_ctx() takes from 0 to 4 positional arguments
// but 5 were given".
void raise_too_many(const Signature& sig, Py_ssize_t given) {
  const char* verb = given == 1 ? "was" : "were";
  if (sig.all_optional) {
    PyErr_Format(PyExc_TypeError, "%s() takes from 0 to %zd positional arguments but %zd %s given", sig.name,
                 sig.count, given, verb);
  } else {
    PyErr_Format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd %s given", sig.name, sig.count,
                 sig.count == 1 ? "" : "s", given, verb);
  }
}

// The pointer test finds interned keyword names without comparing text. PyUnicode_Compare then
// catches equal but distinct strings. Its -1 is an error only when an exception is pending, and
// that exception is cleared so the search goes on. -1 means no parameter has this name.
Py_ssize_t find_param(const Signature& sig, PyObject* key) {
  for (Py_ssize_t i = 0; i < sig.count; ++i) {
    if (sig.params[i] == key) return i;
  }
  for (Py_ssize_t i = 0; i < sig.count; ++i) {
    int cmp = PyUnicode_Compare(sig.params[i], key);
    if (cmp == 0) return i;
    if (cmp == -1 && PyErr_Occurred()) PyErr_Clear();
  }
  return -1;
}

// Re-raises the pending TypeError as "argument '<name>': <text>", keeping its cause.
void prefix_type_error(PyObject* name) {
  // Any other pending exception is left exactly as it was raised.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalising turns value into an exception instance, which PyException_GetCause needs.
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref type_ref(type), value_ref(value), traceback_ref(traceback);
  Ref text(value ? PyObject_Str(value) : PyUnicode_FromString(""));
  // If any of these steps fails, the error it raises is the one left pending, and the original
  // TypeError is dropped.
  if (!text) return;
  Ref message(PyUnicode_FromFormat("argument '%U': %U", name, text.get()));
  if (!message) return;
  Ref replacement(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
  if (!replacement) return;
  if (value) {
    // GetCause returns a new reference and SetCause steals one, so the cause is handed over
    // without an extra incref.
    if (PyObject* cause = PyException_GetCause(value)) PyException_SetCause(replacement.get(), cause);
  }
  PyErr_SetObject(PyExc_TypeError, replacement.get());
}

void raise_out_of_range() {
  PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
}

}  // namespace

// out needs sig.count slots. Too many positional values are rejected before any slot is written.
bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** out) {
  if (nargs > sig.count) {
    raise_too_many(sig, nargs);
    return false;
  }
  // Empty slots are nullptr so the duplicate and missing checks below can tell them apart.
  for (Py_ssize_t i = 0; i < sig.count; ++i) out[i] = i < nargs ? args[i] : nullptr;
  const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t index = find_param(sig, key);
    if (index < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.name, key);
      return false;
    }
    if (out[index] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", sig.name, key);
      return false;
    }
    // Keyword values follow the nargs positional ones in args, in kwnames order.
    out[index] = args[nargs + k];
  }
  // For all-optional signatures, empty slots stay nullptr for the caller to treat as defaults.
  if (!sig.all_optional) {
    for (Py_ssize_t i = 0; i < sig.count; ++i) {
      if (out[i] == nullptr) {
        raise_missing(sig, out);
        return false;
      }
    }
  }
  return true;
}

bool convert_scalar(PyObject* value, ScalarKind kind, PyObject* name, Scalar& out) {
  if (kind == ScalarKind::f64) {
    out.d = PyFloat_AsDouble(value);
    // -1.0 is also an ordinary value, so only a pending exception marks failure.
    if (out.d == -1.0 && PyErr_Occurred()) {
      prefix_type_error(name);
      return false;
    }
    return true;
  }
  // An exact int gets a reference of its own so both branches hold one new reference. Other
  // objects go through PyNumber_Index, which raises TypeError for floats.
  Ref integer(PyLong_CheckExact(value) ? (Py_INCREF(value), value) : PyNumber_Index(value));
  if (!integer) {
    prefix_type_error(name);
    return false;
  }
  // From here on, errors keep their own type and get no parameter prefix.
  switch (kind) {
    case ScalarKind::u64:
      out.u = PyLong_AsUnsignedLongLong(integer.get());
      // Negative values and values above 2^64 - 1 fail here with the OverflowError the conversion
      // raises.
      return !(out.u == static_cast<unsigned long long>(-1) && PyErr_Occurred());
    case ScalarKind::u32: {
      unsigned long long v = PyLong_AsUnsignedLongLong(integer.get());
      if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
      // 4294967296 (2^32) is the smallest value rejected here.
      if (v > UINT32_MAX) {
        raise_out_of_range();
        return false;
      }
      out.u = v;
      return true;
    }
    case ScalarKind::i32: {
      int overflow = 0;
      // The overflow flag reports values beyond long long without raising, so they take the same
      // out-of-range message as -2147483649.
      long long v = PyLong_AsLongLongAndOverflow(integer.get(), &overflow);
      if (v == -1 && PyErr_Occurred()) return false;
      if (overflow != 0 || v < INT32_MIN || v > INT32_MAX) {
        raise_out_of_range();
        return false;
      }
      out.i = v;
      return true;
    }
    case ScalarKind::f64:
      break;
  }
  return false;
}

}  // namespace morvane::binding
