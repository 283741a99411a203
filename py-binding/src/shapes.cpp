/*
 * Turns a bound Python call into kernel runs. call_function binds the arguments, converts the
 * scalars and snapshots the context. It then tries the float64 kernel and, when a row has one, the
 * float32 kernel, viewing each array as that width's NumPy type; the first width whose arrays view
 * and whose outputs share no memory runs on the calling thread. When no width matches and the
 * shape allows lists, run_lists reads each argument as a list, picks a width against every set at
 * once, and runs the k-th sets in parallel on the pool. call_in_context instead takes the context
 * as four leading positionals, views arrays flat, and answers NotImplemented when nothing matches.
 */
#include "shapes.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "context_store.hpp"
#include "morvane/algo/pool.hpp"

namespace morvane::binding {
namespace {

// One attempt at a width: the kernel entry to call and the NumPy type its float arrays must have.
struct Width {
  Invoker kernel;
  int float_type;  // NumPy type of the float arrays in this attempt
};

// Boolean arrays keep NPY_BOOL whichever width is tried. Under the float32 attempt a float_in
// becomes NPY_FLOAT while a bool_in stays NPY_BOOL.
int numpy_type(ArrayKind kind, int float_type) { return is_bool(kind) ? NPY_BOOL : float_type; }

PyObject* raise_value_error(const char* message) {
  PyErr_SetString(PyExc_ValueError, message);
  return nullptr;
}

// PyErr_SetString copies the text, so status may go out of scope as soon as this returns.
PyObject* raise_kernel_error(const algo::Status& status) {
  return raise_value_error(status.message().c_str());
}

// An output may share memory with nothing else of its set; inputs may share with each other.
bool apart(const KernelLayout& layout, const ArrayView* views) {
  // Each output is compared with every other array of its set, at most 6 by 5 pairs. For ma(r, x,
  // periods) with r and x on one buffer the set fails, and the width is passed over. Two inputs
  // sharing a buffer pass.
  for (std::size_t j = 0; j < layout.arrays; ++j) {
    if (!is_output(layout.array_kinds[j])) continue;
    for (std::size_t k = 0; k < layout.arrays; ++k) {
      if (k != j && overlaps(views[j], views[k])) return false;
    }
  }
  return true;
}

bool view_set(const KernelLayout& layout, PyObject* const* objects, int float_type, ArrayView* views) {
  // Stops at the first array that does not view. Views filled before it are left in place but go
  // unused, because the caller treats the set as unmatched.
  for (std::size_t j = 0; j < layout.arrays; ++j) {
    ArrayKind kind = layout.array_kinds[j];
    if (!view_array(objects[j], numpy_type(kind, float_type), is_output(kind), views[j])) return false;
  }
  return true;
}

void fill_arrays(const KernelLayout& layout, const ArrayView* views, KernelArgs& args) {
  // Copies each view's pointer and element count into the slot of the same index, which is the
  // order that take() reads them in.
  for (std::size_t j = 0; j < layout.arrays; ++j) {
    args.data[j] = views[j].data;
    args.len[j] = static_cast<std::size_t>(views[j].len);
  }
}

// The first array of a set that a kernel cannot walk, or -1.
int first_strided(const KernelLayout& layout, const ArrayView* views) {
  // Viewing does not reject strided arrays, so this check comes separately. The index it returns
  // picks the message through the array's direction.
  for (std::size_t j = 0; j < layout.arrays; ++j) {
    if (!views[j].contiguous()) return static_cast<int>(j);
  }
  return -1;
}

// An output that cannot be walked gets the "mutable" message; an input gets the plain one.
const char* slice_message(ArrayKind kind) {
  return is_output(kind) ? "failed to get mutable slice" : "failed to get slice";
}

PyObject* run_single(const KernelLayout& layout, const Width& width, const ArrayView* views, const algo::Context& ctx,
                     KernelArgs& args) {
  // The width has already matched, so a strided array ends the call here with a slice error
  // instead of trying the other width or lists.
  if (int j = first_strided(layout, views); j >= 0) return raise_value_error(slice_message(layout.array_kinds[j]));
  fill_arrays(layout, views, args);
  algo::Status status = width.kernel(ctx, args);
  if (!status) return raise_kernel_error(status);
  Py_RETURN_NONE;
}

// Lists of arrays: the k-th elements of all lists form the k-th set; the sets run in parallel
// and the first failing set in list order names the error.
PyObject* run_lists(const FunctionDef& def, PyObject* const* lists, const Width* widths, std::size_t width_count,
                    const algo::Context& ctx, const KernelArgs& scalars) {
  // list_slice_messages and list_no_match come from the row's shape, read once for the whole call.
  const KernelLayout& layout = def.layout;
  const ShapeRules rules = rules_of(def.shape);
  for (std::size_t j = 0; j < layout.arrays; ++j) {
    // Any argument that is not a list gives "invalid input", including a call that mixes single
    // arrays and lists.
    if (!PyList_Check(lists[j])) return raise_value_error("invalid input");
  }
  const Py_ssize_t sets = PyList_GET_SIZE(lists[0]);
  // Array 1 is compared with array 0, and every later array with array 1, so all lists end up the
  // same size as list 0. Sizes [3, 3, 4] fail at the third list.
  for (std::size_t j = 1; j < layout.arrays; ++j) {
    PyObject* against = j == 1 ? lists[0] : lists[1];
    if (PyList_GET_SIZE(lists[j]) != PyList_GET_SIZE(against)) return raise_value_error("length mismatch");
  }

  // One flat vector: set s occupies views[s * arrays] onward. With 3 arrays per set, set 2 starts
  // at index 6.
  std::vector<ArrayView> views(static_cast<std::size_t>(sets) * layout.arrays);
  const Width* chosen = nullptr;
  // Widths are tried in order. A set that fails to view ends that width's scan early, and the
  // views it left behind are overwritten by the next width.
  for (std::size_t w = 0; w < width_count && chosen == nullptr; ++w) {
    bool matched = true;
    PyObject* objects[kMaxArrays];
    for (Py_ssize_t s = 0; s < sets && matched; ++s) {
      for (std::size_t j = 0; j < layout.arrays; ++j) objects[j] = PyList_GET_ITEM(lists[j], s);
      matched = view_set(layout, objects, widths[w].float_type, &views[s * layout.arrays]);
    }
    if (matched) {
      // apart() looks within one set. Here the outputs of all sets go into one registry, and every
      // input of every set is then tested against it, so the registry's answers decide the width
      // across sets.
      OutputRegistry outputs;
      outputs.reserve(static_cast<std::size_t>(sets));
      for (std::size_t i = 0; i < views.size(); ++i) {
        // i % arrays recovers the parameter index. With 3 arrays, views[7] is array 1 of set 2.
        if (is_output(layout.array_kinds[i % layout.arrays])) outputs.add(views[i]);
      }
      matched = outputs.seal();
      for (std::size_t i = 0; i < views.size() && matched; ++i) {
        if (!is_output(layout.array_kinds[i % layout.arrays])) matched = outputs.clear_of_outputs(views[i]);
      }
    }
    if (matched) chosen = &widths[w];
  }
  // Reached only for shapes in list mode, so list_no_match is set. For two_inputs the message is
  // "invalid input list".
  if (chosen == nullptr) return raise_value_error(rules.list_no_match);

  // One slot per set, so pool tasks write disjoint memory and need no lock.
  struct Outcome {
    const char* binding_error = nullptr;
    algo::Status status;
    bool out_of_memory = false;  // a kernel's working buffers could not be had
  };
  std::vector<Outcome> outcomes(static_cast<std::size_t>(sets));
  std::vector<KernelArgs> set_args(static_cast<std::size_t>(sets));
  for (Py_ssize_t s = 0; s < sets; ++s) {
    // Every set gets the same scalars, copied from those converted once for the call.
    std::copy_n(scalars.scalars, layout.scalars, set_args[s].scalars);
    const ArrayView* set_views = &views[s * layout.arrays];
    // A strided set is only marked here, and its kernel is skipped. The other sets still run and
    // fill their outputs before the error is raised below.
    if (int j = first_strided(layout, set_views); j >= 0) {
      outcomes[s].binding_error = rules.list_slice_messages ? slice_message(layout.array_kinds[j]) : rules.no_match;
    }
    fill_arrays(layout, set_views, set_args[s]);
  }
  // A pool task must not throw: a kernel that cannot allocate fails its own set.
  algo::parallel_for(static_cast<std::size_t>(sets), [&](std::size_t s) {
    // A set that was marked is skipped inside the pool task.
    if (outcomes[s].binding_error != nullptr) return;
    try {
      outcomes[s].status = chosen->kernel(ctx, set_args[s]);
    } catch (const std::bad_alloc&) {
      outcomes[s].out_of_memory = true;
    }
  });
  // Errors are raised in list order after every set has finished. If set 0's kernel failed and set
  // 2 ran out of memory, the ValueError from set 0 is the one raised.
  for (const Outcome& outcome : outcomes) {
    if (outcome.out_of_memory) return PyErr_NoMemory();
    if (outcome.binding_error != nullptr) return raise_value_error(outcome.binding_error);
    if (!outcome.status) return raise_kernel_error(outcome.status);
  }
  Py_RETURN_NONE;
}

// Converts the scalar parameters, which follow the arrays in `bound`.
bool convert_scalars(const KernelLayout& layout, const Signature& sig, PyObject* const* bound, KernelArgs& args) {
  // The scalars follow the arrays among the bound parameters. In a158_trend(r, close, periods)
  // there are 2 arrays, so periods is bound[2] and fills scalar slot 0.
  for (std::size_t j = 0; j < layout.scalars; ++j) {
    const std::size_t param = layout.arrays + j;
    if (!convert_scalar(bound[param], layout.scalar_kinds[j], sig.params[param], args.scalars[j])) return false;
  }
  return true;
}

}  // namespace

PyObject* call_function(const FunctionDef& def, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  // bind_arguments fills one entry for each parameter of sig, in signature order.
  PyObject* bound[kMaxParams];
  if (!bind_arguments(sig, args, nargs, kwnames, bound)) return nullptr;
  const KernelLayout& layout = def.layout;
  // Left uninitialised; only the scalar slots and, once a width is chosen, the array slots of this
  // layout are written.
  KernelArgs kernel_args;
  if (!convert_scalars(layout, sig, bound, kernel_args)) return nullptr;
  algo::Context ctx;
  // The context is read once per call, so every set of a list call sees the same start, end,
  // groups and flags.
  if (!snapshot_context(ctx)) return nullptr;

  // float64 is always tried first. Rows defined without a float32 kernel, such as cross, get a
  // single attempt.
  const Width widths[] = {{def.f64, NPY_DOUBLE}, {def.f32, NPY_FLOAT}};
  const std::size_t width_count = def.f32 != nullptr ? 2 : 1;
  ArrayView views[kMaxArrays];
  for (std::size_t w = 0; w < width_count; ++w) {
    // A width that views but fails apart() falls through to the next width and, after that, to
    // lists.
    if (view_set(layout, bound, widths[w].float_type, views) && apart(layout, views)) {
      return run_single(layout, widths[w], views, ctx, kernel_args);
    }
  }
  const ShapeRules rules = rules_of(def.shape);
  // crossing, conditional and many_inputs take no lists. For crossing, the message is "invalid
  // input (expected bool, float, float)".
  if (!rules.list_mode) return raise_value_error(rules.no_match);
  // The same bound objects are passed on, now to be read as lists.
  return run_lists(def, bound, widths, width_count, ctx, kernel_args);
}

PyObject* call_in_context(const FunctionDef& def, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  constexpr Py_ssize_t kFields = 4;
  // Four context fields come first: start, end, groups, flags. A function whose signature counts 3
  // parameters, such as ma, needs 7 positionals, and any keyword argument is refused.
  if ((kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 0) || nargs != kFields + sig.count) {
    PyErr_Format(PyExc_TypeError, "%s() in a given context takes %zd positional arguments (start, end, groups, flags, "
                 "then its own), %zd given", sig.name, kFields + sig.count, nargs);
    return nullptr;
  }
  algo::Context ctx;
  // The function's own arguments start after the four context fields.
  PyObject* const* bound = args + kFields;
  const KernelLayout& layout = def.layout;
  KernelArgs kernel_args;
  if (!given_context(args, ctx) || !convert_scalars(layout, sig, bound, kernel_args)) return nullptr;

  const Width widths[] = {{def.f64, NPY_DOUBLE}, {def.f32, NPY_FLOAT}};
  const std::size_t width_count = def.f32 != nullptr ? 2 : 1;
  ArrayView views[kMaxArrays];
  for (std::size_t w = 0; w < width_count; ++w) {
    bool matched = true;
    for (std::size_t j = 0; j < layout.arrays && matched; ++j) {
      const ArrayKind kind = layout.array_kinds[j];
      // Arrays are viewed with view_flat_array rather than view_array, and there is no list mode
      // on this path.
      matched = view_flat_array(bound[j], numpy_type(kind, widths[w].float_type), is_output(kind), views[j]);
    }
    if (!matched || !apart(layout, views)) continue;
    // An empty r ends the attempts without running a kernel, so the result is NotImplemented.
    if (views[0].len == 0) break;  // an empty panel's parameters are checked by the caller's own call
    fill_arrays(layout, views, kernel_args);
    algo::Status status = widths[w].kernel(ctx, kernel_args);
    if (!status) return raise_kernel_error(status);
    // r is returned with a new reference, as the result of a successful call.
    Py_INCREF(bound[0]);
    return bound[0];
  }
  // No width matched, or r was empty. The new reference to NotImplemented lets the caller turn to
  // its own call.
  Py_INCREF(Py_NotImplemented);
  return Py_NotImplemented;
}

}  // namespace morvane::binding
