// The extension module _algo: the table of computing functions and the module definition.

#define MORVANE_IMPORTS_NUMPY
#include "python.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "context_store.hpp"
#include "functions.hpp"
#include "log_bridge.hpp"
#include "morvane/algo/kernels.hpp"
#include "shapes.hpp"

namespace morvane::binding {
namespace {

using namespace algo;

// Every computing function, in alphabetical order. Adding a function is adding a row.
constexpr std::array kFunctions = {
    define<&ta_alpha<double>, &ta_alpha<float>>(
        "alpha(r, input, benchmark, periods)", "Rolling Jensen's Alpha of asset returns against benchmark returns.",
        Shape::two_inputs),
    define<&ta_backfill<double>, &ta_backfill<float>>(
        "backfill(r, input)", "Forward-fill NaN values with the last valid observation", Shape::one_input),
    define<&ta_barslast<double>, &ta_barslast<float>>(
        "barslast(r, input)", "Calculate number of bars since last condition true", Shape::one_condition),
    define<&ta_barssince<double>, &ta_barssince<float>>(
        "barssince(r, input)", "Calculate number of bars since first condition true", Shape::one_condition),
    define<&ta_beta<double>, &ta_beta<float>>(
        "beta(r, input, benchmark, periods)", "Rolling Beta coefficient of asset returns against benchmark returns.",
        Shape::two_inputs),
    define<&ta_bins<double>, &ta_bins<float>>(
        "bins(r, input, bins)", "Discretize the input into n bins, the ctx.groups() is the number of groups",
        Shape::one_input, Axis::cross_section),
    define<&ta_bw_split<double>, &ta_bw_split<float>>(
        "bw_split(r, price, dividend, transfer_shares, right_shares, right_price)",
        "Backward split and dividend adjustment", Shape::many_inputs),
    define<&ta_cc_rank<double>, &ta_cc_rank<float>>(
        "cc_rank(r, input)", "Calculate rank percentage cross group dimension, the ctx.groups() is the number of groups",
        Shape::one_input, Axis::cross_section),
    define<&ta_cc_zscore<double>, &ta_cc_zscore<float>>(
        "cc_zscore(r, input)", "Calculate cross-sectional Z-Score across groups at each time step", Shape::one_input,
        Axis::cross_section),
    define<&ta_corr<double>, &ta_corr<float>>(
        "corr(r, input, periods)", "Time Series Correlation in moving window on self", Shape::one_input),
    define<&ta_corr2<double>, &ta_corr2<float>>(
        "corr2(r, x, y, periods)", "Calculate two series correlation over a moving window", Shape::two_inputs),
    define<&ta_count<double>, &ta_count<float>>(
        "count(r, input, periods)", "Calculate number of periods where condition is true in passed `periods` window",
        Shape::one_condition),
    define<&ta_count_nans<double>, &ta_count_nans<float>>(
        "count_nans(r, input, periods)", "Count number of NaN values in a rolling window", Shape::one_input),
    define<&ta_cov<double>, &ta_cov<float>>(
        "cov(r, x, y, periods)", "Calculate Covariance over a moving window", Shape::two_inputs),
    define<&ta_cross<double>>(
        "cross(r, a, b)", "For 2 arrays A and B, return true if A[i-1] < B[i-1] and A[i] >= B[i]", Shape::crossing),
    define<&ta_dma<double>, &ta_dma<float>>("dma(r, input, weight)", "Exponential Moving Average", Shape::one_input),
    define<&ta_ema<double>, &ta_ema<float>>(
        "ema(r, input, periods)",
        "Exponential Moving Average (variant of EMA)\n\nalpha = 2 / (n + 1)\n\n"
        "See https://en.wikipedia.org/wiki/Moving_average#Exponential_moving_average",
        Shape::one_input),
    define<&ta_entropy<double>, &ta_entropy<float>>(
        "entropy(r, input, periods, bins)", "Calculate rolling Shannon entropy over a moving window", Shape::one_input),
    define<&ta_fret<double>, &ta_fret<float>>(
        "fret(r, open, close, is_calc, delay, periods)", "Future Return", Shape::many_inputs),
    define<&ta_fw_split<double>, &ta_fw_split<float>>(
        "fw_split(r, price, dividend, transfer_shares, right_shares, right_price)",
        "Forward split and dividend adjustment", Shape::many_inputs),
    define<&ta_group_rank<double>, &ta_group_rank<float>>(
        "group_rank(r, category, input)", "Calculate rank percentage within each category group at each time step",
        Shape::two_inputs, Axis::cross_section),
    define<&ta_group_zscore<double>, &ta_group_zscore<float>>(
        "group_zscore(r, category, input)", "Calculate Z-Score within each category group at each time step",
        Shape::two_inputs, Axis::cross_section),
    define<&ta_hhv<double>, &ta_hhv<float>>(
        "hhv(r, input, periods)", "Find highest value in a preceding `periods` window", Shape::one_input),
    define<&ta_hhvbars<double>, &ta_hhvbars<float>>(
        "hhvbars(r, input, periods)",
        "The number of periods that have passed since the array reached its `periods` period high", Shape::one_input),
    define<&ta_intercept<double>, &ta_intercept<float>>(
        "intercept(r, input, periods)", "Linear Regression Intercept", Shape::one_input),
    define<&ta_kurtosis<double>, &ta_kurtosis<float>>(
        "kurtosis(r, input, periods)", "Calculate rolling sample excess Kurtosis over a moving window",
        Shape::one_input),
    define<&ta_llv<double>, &ta_llv<float>>(
        "llv(r, input, periods)", "Find lowest value in a preceding `periods` window", Shape::one_input),
    define<&ta_llvbars<double>, &ta_llvbars<float>>(
        "llvbars(r, input, periods)",
        "The number of periods that have passed since the array reached its periods period low", Shape::one_input),
    define<&ta_longcross<double>>(
        "longcross(r, a, b, n)", "For 2 arrays A and B, return true if previous N periods A < B, Current A >= B",
        Shape::crossing),
    define<&ta_lwma<double>, &ta_lwma<float>>(
        "lwma(r, input, periods)", "Linear Weighted Moving Average", Shape::one_input),
    define<&ta_ma<double>, &ta_ma<float>>(
        "ma(r, input, periods)", "Simple Moving Average, also known as arithmetic moving average", Shape::one_input),
    define<&ta_max_drawdown<double>, &ta_max_drawdown<float>>(
        "max_drawdown(r, input, periods)", "Rolling Maximum Drawdown.", Shape::one_input),
    define<&ta_min_max_diff<double>, &ta_min_max_diff<float>>(
        "min_max_diff(r, input, periods)", "Calculate rolling min-max difference (range) over a moving window",
        Shape::one_input),
    define<&ta_moment<double>, &ta_moment<float>>(
        "moment(r, input, periods, k)", "Calculate rolling k-th central moment over a moving window",
        Shape::one_input),
    define<&ta_neutralize<double>, &ta_neutralize<float>>(
        "neutralize(r, category, input)", "Neutralize the effect of a categorical variable on a numeric variable",
        Shape::two_inputs, Axis::cross_section),
    define<&ta_product<double>, &ta_product<float>>(
        "product(r, input, periods)", "Calculate product of values in preceding `periods` window", Shape::one_input),
    define<&ta_quantile<double>, &ta_quantile<float>>(
        "quantile(r, input, periods, q)", "Calculate rolling quantile over a moving window", Shape::one_input),
    define<&ta_rank<double>, &ta_rank<float>>(
        "rank(r, input, periods)", "Calculate rank in a sliding window with size `periods`", Shape::one_input),
    define<&ta_rcross<double>>(
        "rcross(r, a, b)", "For 2 arrays A and B, return true if A[i-1] > B[i-1] and A[i] <= B[i]", Shape::crossing),
    define<&ta_ref<double>, &ta_ref<float>>(
        "ref(r, input, periods)", "Right shift input array by `periods`, r[i] = input[i - periods]", Shape::one_input),
    define<&ta_regbeta<double>, &ta_regbeta<float>>(
        "regbeta(r, y, x, periods)", "Calculate Regression Coefficient (Beta) of Y on X over a moving window",
        Shape::two_inputs),
    define<&ta_regresi<double>, &ta_regresi<float>>(
        "regresi(r, y, x, periods)", "Calculate Regression Residual of Y on X over a moving window",
        Shape::two_inputs),
    define<&ta_rlongcross<double>>(
        "rlongcross(r, a, b, n)", "For 2 arrays A and B, return true if previous N periods A > B, Current A <= B",
        Shape::crossing),
    define<&ta_scan_add<double>, &ta_scan_add<float>>(
        "scan_add(r, input, condition)", "Conditional cumulative add: r[t] = r[t-1] + (cond[t] ? input[t] : 0)",
        Shape::conditional),
    define<&ta_scan_mul<double>, &ta_scan_mul<float>>(
        "scan_mul(r, input, condition)", "Conditional cumulative multiply: r[t] = r[t-1] * (cond[t] ? input[t] : 1)",
        Shape::conditional),
    define<&ta_sharpe<double>, &ta_sharpe<float>>(
        "sharpe(r, input, periods)", "Rolling Sharpe Ratio of returns.", Shape::one_input),
    define<&ta_skewness<double>, &ta_skewness<float>>(
        "skewness(r, input, periods)", "Calculate rolling sample Skewness over a moving window", Shape::one_input),
    define<&ta_slope<double>, &ta_slope<float>>("slope(r, input, periods)", "Linear Regression Slope", Shape::one_input),
    define<&ta_sma<double>, &ta_sma<float>>(
        "sma(r, input, n, m)", "Exponential Moving Average (variant of well-known EMA) weight = m / n",
        Shape::one_input),
    define<&ta_stddev<double>, &ta_stddev<float>>(
        "stddev(r, input, periods)", "Calculate Standard Deviation over a moving window", Shape::one_input),
    define<&ta_sum<double>, &ta_sum<float>>(
        "sum(r, input, periods)", "Calculate sum of values in preceding `periods` window", Shape::one_input),
    define<&ta_sumbars<double>, &ta_sumbars<float>>(
        "sumbars(r, input, amount)",
        "Calculate number of periods (bars) backwards until the sum of values is greater than or equal to `amount`",
        Shape::one_input),
    define<&ta_sumif<double>, &ta_sumif<float>>(
        "sumif(r, input, condition, periods)",
        "Calculate sum of values in preceding `periods` window where `condition` is true", Shape::conditional),
    define<&ta_var<double>, &ta_var<float>>(
        "var(r, input, periods)", "Calculate Variance over a moving window", Shape::one_input),
    define<&ta_weighted_delay<double>, &ta_weighted_delay<float>>(
        "weighted_delay(r, input, periods)", "Calculate weighted delay (exponentially weighted lag)", Shape::one_input),
    define<&ta_zscore<double>, &ta_zscore<float>>(
        "zscore(r, input, periods)", "Calculate rolling Z-Score over a moving window", Shape::one_input),
};

constexpr bool sorted_by_name() {
  for (std::size_t i = 1; i < kFunctions.size(); ++i) {
    if (std::string_view(kFunctions[i - 1].signature) >= std::string_view(kFunctions[i].signature)) return false;
  }
  return true;
}
static_assert(sorted_by_name(), "rows are kept in alphabetical order, the order they are added in");

constexpr std::size_t kCount = kFunctions.size();

// What the interpreter needs to outlive the module: names, docs and method definitions.
struct Registered {
  std::string names[kCount];
  std::string docs[kCount];
  Signature signatures[kCount];
  PyMethodDef methods[kCount];
  PyMethodDef set_ctx_method;
};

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

Registered* g_registered = nullptr;

template <std::size_t I>
PyObject* entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] { return call_function(kFunctions[I], g_registered->signatures[I], args, nargs, kwnames); });
}

PyObject* set_ctx_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] { return set_ctx(self, args, nargs, kwnames); });
}

using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

PyCFunction as_method(FastCall f) { return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)); }

template <std::size_t... I>
constexpr std::array<FastCall, kCount> entries(std::index_sequence<I...>) {
  return {&entry<I>...};
}
constexpr auto kEntries = entries(std::make_index_sequence<kCount>{});

// "ma(r, input, periods)" gives the name "ma" and the parameters r, input, periods.
bool parse_signature(const char* text, std::string& name, Signature& sig) {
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

bool register_functions() {
  if (g_registered != nullptr) return true;
  auto* reg = new Registered();
  for (std::size_t i = 0; i < kCount; ++i) {
    const FunctionDef& def = kFunctions[i];
    Signature& sig = reg->signatures[i];
    if (!parse_signature(def.signature, reg->names[i], sig) ||
        sig.count != def.layout.arrays + def.layout.scalars) {
      PyErr_Format(PyExc_SystemError, "signature %s does not fit its kernel", def.signature);
      return false;  // reg is leaked: a build defect, caught by the first import
    }
    sig.name = reg->names[i].c_str();
    reg->docs[i] = std::string(def.signature) + "\n--\n\n" + def.doc;
    reg->methods[i] = {sig.name, as_method(kEntries[i]), METH_FASTCALL | METH_KEYWORDS, reg->docs[i].c_str()};
  }
  reg->set_ctx_method = {"set_ctx", as_method(set_ctx_entry), METH_FASTCALL | METH_KEYWORDS,
                         "set_ctx(start=None, end=None, groups=None, flags=None)\n--\n\n"};
  g_registered = reg;
  return true;
}

bool add_function(PyObject* module, PyMethodDef* method) {
  // The module's __name__, read as an attribute: PyPy's C-API layer has no PyModule_GetNameObject.
  Ref module_name(PyObject_GetAttrString(module, "__name__"));
  if (!module_name) return false;
  Ref function(PyCFunction_NewEx(method, module, module_name.get()));
  if (!function) return false;
  return PyObject_SetAttrString(module, method->ml_name, function.get()) == 0;
}

const char* shape_name(Shape shape) {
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

const char* array_kind_name(ArrayKind kind) {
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

// The registration table as Python data, `_functions`: for every computing function, in table
// order, its parameters, shape, axis, array kinds, scalar kinds and whether it takes float32.
// The package builds its panel layer from it and the tests walk it, so neither names functions.
PyObject* describe_functions() {
  Ref table(PyDict_New());
  if (!table) return nullptr;
  for (std::size_t i = 0; i < kCount; ++i) {
    const FunctionDef& def = kFunctions[i];
    const Signature& sig = g_registered->signatures[i];
    const KernelLayout& layout = def.layout;
    Ref params(names_tuple(static_cast<std::size_t>(sig.count),
                           [&](std::size_t j) { return PyUnicode_AsUTF8(sig.params[j]); }));
    Ref arrays(names_tuple(layout.arrays, [&](std::size_t j) { return array_kind_name(layout.array_kinds[j]); }));
    Ref scalars(names_tuple(layout.scalars, [&](std::size_t j) {
      return layout.scalar_kinds[j] == ScalarKind::u64 ? "int" : "float";
    }));
    if (!params || !arrays || !scalars) return nullptr;
    Ref row(Py_BuildValue("{s:O,s:s,s:s,s:O,s:O,s:O}", "params", params.get(), "shape", shape_name(def.shape),
                          "axis", def.axis == Axis::time_series ? "time_series" : "cross_section", "arrays",
                          arrays.get(), "scalars", scalars.get(), "float32", def.f32 != nullptr ? Py_True : Py_False));
    if (!row || PyDict_SetItemString(table.get(), sig.name, row.get()) < 0) return nullptr;
  }
  return table.release();
}

// ema first, then set_ctx, then every other function in alphabetical order.
int exec_module(PyObject* module) {
  if (_import_array() < 0) return -1;
  if (!install_log_bridge()) return -1;
  if (!guarded([] { return register_functions() ? Py_None : nullptr; })) return -1;
  auto is_ema = [](std::size_t i) { return std::strcmp(g_registered->methods[i].ml_name, "ema") == 0; };
  for (std::size_t i = 0; i < kCount; ++i) {
    if (is_ema(i) && !add_function(module, &g_registered->methods[i])) return -1;
  }
  if (!add_function(module, &g_registered->set_ctx_method)) return -1;
  for (std::size_t i = 0; i < kCount; ++i) {
    if (!is_ema(i) && !add_function(module, &g_registered->methods[i])) return -1;
  }
  Ref described(guarded([] { return describe_functions(); }));
  if (!described || PyObject_SetAttrString(module, "_functions", described.get()) < 0) return -1;
  return 0;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
#ifdef Py_mod_multiple_interpreters
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_algo", "", 0, nullptr, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace morvane::binding

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__algo() {
  return PyModuleDef_Init(&morvane::binding::kModule);
}
