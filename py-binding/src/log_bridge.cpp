#include "log_bridge.hpp"

namespace morvane::binding {
namespace {

constexpr int kDebugLevel = 10;

PyObject* g_logger = nullptr;
// The logger's own memo of isEnabledFor answers by level. logging clears it in place whenever a
// level or the global disable changes, so a hit is always current.
PyObject* g_enabled_memo = nullptr;
PyObject* g_debug_level = nullptr;

void replace(PyObject*& slot, PyObject* value) {
  PyObject* old = slot;
  slot = value;
  Py_XDECREF(old);
}

}  // namespace

bool install_log_bridge() {
  Ref logging(PyImport_ImportModule("logging"));
  if (!logging) return false;
  Ref logger(PyObject_CallMethod(logging.get(), "getLogger", "s", "morvane.algo_impl"));
  if (!logger) return false;
  Ref level(PyLong_FromLong(kDebugLevel));
  if (!level) return false;
  Ref memo(PyObject_GetAttrString(logger.get(), "_cache"));
  if (!memo || !PyDict_Check(memo.get())) {
    PyErr_Clear();  // a logging without the memo: ask isEnabledFor every time
    memo = Ref();
  }
  replace(g_logger, logger.release());
  replace(g_enabled_memo, memo.release());
  replace(g_debug_level, level.release());
  return true;
}

int debug_enabled() {
  if (g_enabled_memo != nullptr) {
    if (PyObject* known = PyDict_GetItemWithError(g_enabled_memo, g_debug_level)) return PyObject_IsTrue(known);
    if (PyErr_Occurred()) return -1;
  }
  Ref answer(PyObject_CallMethod(g_logger, "isEnabledFor", "i", kDebugLevel));
  return answer ? PyObject_IsTrue(answer.get()) : -1;
}

bool log_debug(std::string_view message) {
  Ref text(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (!text) return false;
  Ref done(PyObject_CallMethod(g_logger, "debug", "O", text.get()));
  return static_cast<bool>(done);
}

}  // namespace morvane::binding
