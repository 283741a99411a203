#pragma once
// A table of computing functions made into the methods of a module: the names and parameters
// parsed from the rows' signatures, one fast-call entry per row, and the table as Python data
// (`_functions`), each row with its private entry under a context given with the call
// (`in_context`). Each extension module of the library (_algo, _evaluation) instantiates it over
// its own constexpr table; the rows, the call path and the kernels are shared.

#include "python.hpp"

#include <array>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "functions.hpp"
#include "shapes.hpp"

namespace morvane::binding {

// What every module of the library needs before its functions run: NumPy's C API (this shared
// library's one table of it) and the log bridge. Defined in lib.cpp; either module may be the
// first one loaded.
int prepare_module();

// Keeps C++ exceptions (an allocation failing) from ever reaching the interpreter.
template <class F>
PyObject* guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_SystemError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
  }
  return nullptr;
}

using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

inline PyCFunction as_method(FastCall f) { return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)); }

// "ma(r, input, periods)" gives the name "ma" and the parameters r, input, periods.
inline bool parse_signature(const char* text, std::string& name, Signature& sig) {
  std::string_view s(text);
  std::size_t open = s.find('('), close = s.rfind(')');
  if (open == std::string_view::npos || close != s.size() - 1) return false;
  name = std::string(s.substr(0, open));
  std::string_view params = s.substr(open + 1, close - open - 1);
  while (!params.empty()) {
    std::size_t comma = params.find(", ");
    std::string_view param = params.substr(0, comma);
    if (sig.count == kMaxParams) return false;
    PyObject* interned = PyUnicode_InternFromString(std::string(param).c_str());
    if (interned == nullptr) return false;
    sig.params[sig.count++] = interned;
    params = comma == std::string_view::npos ? std::string_view() : params.substr(comma + 2);
  }
  return true;
}

inline bool add_function(PyObject* module, PyMethodDef* method) {
  // The module's __name__, read as an attribute: PyPy's C-API layer has no PyModule_GetNameObject.
  Ref module_name(PyObject_GetAttrString(module, "__name__"));
  if (!module_name) return false;
  Ref function(PyCFunction_NewEx(method, module, module_name.get()));
  if (!function) return false;
  return PyObject_SetAttrString(module, method->ml_name, function.get()) == 0;
}

inline const char* shape_name(Shape shape) {
  switch (shape) {
    case Shape::one_input: return "one_input";
    case Shape::one_condition: return "one_condition";
    case Shape::two_inputs: return "two_inputs";
    case Shape::crossing: return "crossing";
    case Shape::conditional: return "conditional";
    case Shape::many_inputs: return "many_inputs";
  }
  return "";
}

inline const char* axis_name(Axis axis) {
  switch (axis) {
    case Axis::time_series: return "time_series";
    case Axis::cross_section: return "cross_section";
    case Axis::per_step: return "per_step";
  }
  return "";
}

inline const char* array_kind_name(ArrayKind kind) {
  switch (kind) {
    case ArrayKind::float_out: return "float_out";
    case ArrayKind::float_in: return "float_in";
    case ArrayKind::bool_out: return "bool_out";
    case ArrayKind::bool_in: return "bool_in";
  }
  return "";
}

// A tuple of the names `name(i)` gives for i < count.
template <class Name>
PyObject* names_tuple(std::size_t count, Name&& name) {
  Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(count)));
  if (!tuple) return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* item = PyUnicode_FromString(name(i));
    if (item == nullptr) return nullptr;
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
  }
  return tuple.release();
}

template <const auto& Functions>
constexpr bool sorted_by_name() {
  for (std::size_t i = 1; i < Functions.size(); ++i) {
    if (std::string_view(Functions[i - 1].signature) >= std::string_view(Functions[i].signature)) return false;
  }
  return true;
}

// The methods of one table. `Functions` is a constexpr std::array of FunctionDef.
template <const auto& Functions>
class FunctionTable {
 public:
  static constexpr std::size_t kCount = Functions.size();

  // Parses every signature and builds the method definitions, once per process: the
  // interpreter keeps pointers to them for as long as it runs.
  static bool register_functions() {
    if (registered_ != nullptr) return true;
    auto* reg = new Registered();
    for (std::size_t i = 0; i < kCount; ++i) {
      const FunctionDef& def = Functions[i];
      Signature& sig = reg->signatures[i];
      if (!parse_signature(def.signature, reg->names[i], sig) ||
          sig.count != def.layout.arrays + def.layout.scalars) {
        PyErr_Format(PyExc_SystemError, "signature %s does not fit its kernel", def.signature);
        return false;  // reg is leaked: a build defect, caught by the first import
      }
      sig.name = reg->names[i].c_str();
      reg->docs[i] = std::string(def.signature) + "\n--\n\n" + def.doc;
      reg->methods[i] = {sig.name, as_method(kEntries[i]), METH_FASTCALL | METH_KEYWORDS, reg->docs[i].c_str()};
      reg->context_methods[i] = {sig.name, as_method(kContextEntries[i]), METH_FASTCALL | METH_KEYWORDS,
                                 kContextDoc};
    }
    registered_ = reg;
    return true;
  }

  static PyMethodDef* method(std::size_t i) { return &registered_->methods[i]; }

  // The table as Python data, `_functions`: for every computing function, in table order, its
  // parameters, shape, axis, array kinds, scalar kinds, whether it takes float32, and
  // `in_context`, the row's entry under a context given with each call (see call_in_context). The
  // package builds its panel layers from it and the tests walk it, so neither names functions.
  static PyObject* describe(PyObject* module) {
    Ref module_name(PyObject_GetAttrString(module, "__name__"));
    if (!module_name) return nullptr;
    Ref table(PyDict_New());
    if (!table) return nullptr;
    for (std::size_t i = 0; i < kCount; ++i) {
      const FunctionDef& def = Functions[i];
      const Signature& sig = registered_->signatures[i];
      const KernelLayout& layout = def.layout;
      Ref params(names_tuple(static_cast<std::size_t>(sig.count),
                             [&](std::size_t j) { return PyUnicode_AsUTF8(sig.params[j]); }));
      Ref arrays(names_tuple(layout.arrays, [&](std::size_t j) { return array_kind_name(layout.array_kinds[j]); }));
      Ref scalars(names_tuple(layout.scalars, [&](std::size_t j) {
        return layout.scalar_kinds[j] == ScalarKind::u64 ? "int" : "float";
      }));
      Ref in_context(PyCFunction_NewEx(&registered_->context_methods[i], nullptr, module_name.get()));
      if (!params || !arrays || !scalars || !in_context) return nullptr;
      Ref row(Py_BuildValue("{s:O,s:s,s:s,s:O,s:O,s:O,s:O}", "params", params.get(), "shape", shape_name(def.shape),
                            "axis", axis_name(def.axis), "arrays", arrays.get(), "scalars", scalars.get(), "float32",
                            def.f32 != nullptr ? Py_True : Py_False, "in_context", in_context.get()));
      if (!row || PyDict_SetItemString(table.get(), sig.name, row.get()) < 0) return nullptr;
    }
    return table.release();
  }

  // Every function of the table except those `skip(name)` names, in table order, then
  // `_functions`.
  template <class Skip>
  static bool add_to(PyObject* module, Skip&& skip) {
    for (std::size_t i = 0; i < kCount; ++i) {
      if (!skip(registered_->methods[i].ml_name) && !add_function(module, &registered_->methods[i])) return false;
    }
    return true;
  }

  static bool add_description(PyObject* module) {
    Ref described(guarded([&] { return describe(module); }));
    return described && PyObject_SetAttrString(module, "_functions", described.get()) == 0;
  }

  // The slots of a module whose methods are the table's rows alone (the private modules of the
  // shared library): its exec step registers the rows and adds them with their description.
  static int exec_table_module(PyObject* module) {
    if (prepare_module() < 0) return -1;
    if (!guarded([] { return register_functions() ? Py_None : nullptr; })) return -1;
    if (!add_to(module, [](const char*) { return false; })) return -1;
    return add_description(module) ? 0 : -1;
  }
  static inline PyModuleDef_Slot module_slots[] = {
      {Py_mod_exec, reinterpret_cast<void*>(&exec_table_module)},
#ifdef Py_mod_multiple_interpreters
      {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
      {0, nullptr},
  };

 private:
  // What the interpreter needs to outlive the module: names, docs and method definitions.
  struct Registered {
    std::string names[kCount];
    std::string docs[kCount];
    Signature signatures[kCount];
    PyMethodDef methods[kCount];
    PyMethodDef context_methods[kCount];
  };
  static constexpr const char* kContextDoc =
      "The function under a context given with the call, for the panel layers: (start, end, groups, flags, r, "
      "inputs..., parameters...), positional; returns r, or NotImplemented when the arrays are not C-contiguous "
      "arrays of its element types.";
  static inline Registered* registered_ = nullptr;

  template <std::size_t I>
  static PyObject* entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] { return call_function(Functions[I], registered_->signatures[I], args, nargs, kwnames); });
  }

  template <std::size_t I>
  static PyObject* context_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] { return call_in_context(Functions[I], registered_->signatures[I], args, nargs, kwnames); });
  }

  template <std::size_t... I>
  static constexpr std::array<FastCall, kCount> entries(std::index_sequence<I...>) {
    return {&entry<I>...};
  }
  template <std::size_t... I>
  static constexpr std::array<FastCall, kCount> context_entries(std::index_sequence<I...>) {
    return {&context_entry<I>...};
  }
  static constexpr std::array<FastCall, kCount> kEntries = entries(std::make_index_sequence<kCount>{});
  static constexpr std::array<FastCall, kCount> kContextEntries = context_entries(std::make_index_sequence<kCount>{});
};

}  // namespace morvane::binding
