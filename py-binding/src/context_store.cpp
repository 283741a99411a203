#include "context_store.hpp"

#include <mutex>
#include <shared_mutex>

#include "args.hpp"
#include "log_bridge.hpp"

namespace morvane::binding {
namespace {

struct ContextStore {
  std::shared_mutex lock;
  algo::Context context;
};

ContextStore& store() {
  static ContextStore instance;  // made on first use, lives until the process ends
  return instance;
}

const Signature& set_ctx_signature() {
  static const Signature sig = [] {
    Signature s;
    s.name = "set_ctx";
    for (const char* name : {"start", "end", "groups", "flags"}) s.params[s.count++] = PyUnicode_InternFromString(name);
    s.all_optional = true;
    return s;
  }();
  return sig;
}

}  // namespace

PyObject* set_ctx(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Signature& sig = set_ctx_signature();
  PyObject* bound[4];
  if (!bind_arguments(sig, args, nargs, kwnames, bound)) return nullptr;
  constexpr ScalarKind kinds[4] = {ScalarKind::i32, ScalarKind::i32, ScalarKind::u32, ScalarKind::u64};
  Scalar values[4];
  bool given[4];
  for (int j = 0; j < 4; ++j) {
    given[j] = bound[j] != nullptr && bound[j] != Py_None;
    if (given[j] && !convert_scalar(bound[j], kinds[j], sig.params[j], values[j])) return nullptr;
  }
  ContextStore& s = store();
  std::unique_lock lock(s.lock, std::try_to_lock);
  if (!lock.owns_lock()) {
    PyErr_SetString(PyExc_ValueError, "failed to set context");
    return nullptr;
  }
  if (given[0]) s.context.start = static_cast<std::int32_t>(values[0].i);
  if (given[1]) s.context.end = static_cast<std::int32_t>(values[1].i);
  if (given[2]) s.context.groups = static_cast<std::uint32_t>(values[2].u);
  if (given[3]) s.context.flags = values[3].u;
  Py_RETURN_NONE;
}

bool snapshot_context(algo::Context& out) {
  ContextStore& s = store();
  {
    std::shared_lock lock(s.lock, std::try_to_lock);
    out = lock.owns_lock() ? s.context : algo::Context{};
  }
  int wanted = debug_enabled();
  if (wanted < 0) return false;
  if (wanted > 0) return log_debug("current " + out.display());
  return true;
}

}  // namespace morvane::binding
