#include "context_store.hpp"

#include <atomic>
#include <cstdint>

#include "args.hpp"
#include "log_bridge.hpp"

namespace morvane::binding {
namespace {

// The context behind a version counter. A reader copies the fields between two reads of the
// version and keeps the copy only if no write was under way or happened in between; a writer
// makes the version odd while it writes. Neither ever waits: a writer that finds another
// writer fails, a reader that meets a writer uses the default context. A computing call pays
// two plain loads for its snapshot.
class ContextStore {
 public:
  bool try_read(algo::Context& out) const noexcept {
    const std::uint64_t before = version_.load(std::memory_order_acquire);
    if (before & 1) return false;
    out.start = start_.load(std::memory_order_relaxed);
    out.end = end_.load(std::memory_order_relaxed);
    out.groups = groups_.load(std::memory_order_relaxed);
    out.flags = flags_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    return version_.load(std::memory_order_relaxed) == before;
  }

  // Writes the fields that are given; false if another writer holds the store.
  bool try_write(const std::int32_t* start, const std::int32_t* end, const std::uint32_t* groups,
                 const std::uint64_t* flags) noexcept {
    std::uint64_t seen = version_.load(std::memory_order_relaxed);
    if ((seen & 1) || !version_.compare_exchange_strong(seen, seen + 1, std::memory_order_acquire)) return false;
    std::atomic_thread_fence(std::memory_order_release);
    if (start) start_.store(*start, std::memory_order_relaxed);
    if (end) end_.store(*end, std::memory_order_relaxed);
    if (groups) groups_.store(*groups, std::memory_order_relaxed);
    if (flags) flags_.store(*flags, std::memory_order_relaxed);
    version_.store(seen + 2, std::memory_order_release);
    return true;
  }

 private:
  std::atomic<std::uint64_t> version_{0};
  std::atomic<std::int32_t> start_{0}, end_{0};
  std::atomic<std::uint32_t> groups_{0};
  std::atomic<std::uint64_t> flags_{0};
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
  Scalar values[4] = {};
  bool given[4];
  for (int j = 0; j < 4; ++j) {
    given[j] = bound[j] != nullptr && bound[j] != Py_None;
    if (given[j] && !convert_scalar(bound[j], kinds[j], sig.params[j], values[j])) return nullptr;
  }
  const std::int32_t start = static_cast<std::int32_t>(values[0].i), end = static_cast<std::int32_t>(values[1].i);
  const std::uint32_t groups = static_cast<std::uint32_t>(values[2].u);
  const std::uint64_t flags = values[3].u;
  if (!store().try_write(given[0] ? &start : nullptr, given[1] ? &end : nullptr, given[2] ? &groups : nullptr,
                         given[3] ? &flags : nullptr)) {
    PyErr_SetString(PyExc_ValueError, "failed to set context");
    return nullptr;
  }
  Py_RETURN_NONE;
}

namespace {

bool log_context(const algo::Context& ctx) {
  int wanted = debug_enabled();
  if (wanted < 0) return false;
  if (wanted > 0) return log_debug("current " + ctx.display());
  return true;
}

}  // namespace

bool snapshot_context(algo::Context& out) {
  if (!store().try_read(out)) out = algo::Context{};
  return log_context(out);
}

bool given_context(PyObject* const* fields, algo::Context& out) {
  const Signature& sig = set_ctx_signature();
  constexpr ScalarKind kinds[4] = {ScalarKind::i32, ScalarKind::i32, ScalarKind::u32, ScalarKind::u64};
  Scalar values[4] = {};
  for (int j = 0; j < 4; ++j) {
    if (fields[j] != Py_None && !convert_scalar(fields[j], kinds[j], sig.params[j], values[j])) return false;
  }
  out.start = static_cast<std::int32_t>(values[0].i);
  out.end = static_cast<std::int32_t>(values[1].i);
  out.groups = static_cast<std::uint32_t>(values[2].u);
  out.flags = values[3].u;
  return log_context(out);
}

}  // namespace morvane::binding
