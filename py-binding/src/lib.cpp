// The extension module _algo: the table of computing functions and the module definition. The
// same shared library defines _evaluation too (evaluation_module.cpp).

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
#include "table.hpp"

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

// define() has already checked each row's kernel signatures. This assertion adds the order of the
// rows, failing the build when a row is placed out of alphabetical order.
static_assert(sorted_by_name<kFunctions>(), "rows are kept in alphabetical order, the order they are added in");

using Table = FunctionTable<kFunctions>;

// Adapts set_ctx to the fast-call-with-keywords entry that set_ctx_method names. The vector, count
// and keyword names pass through unchanged, and the result comes back from guarded, the same
// wrapper that registration goes through below.
PyObject* set_ctx_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] { return set_ctx(self, args, nargs, kwnames); });
}

// ema first, then set_ctx, then every other function in alphabetical order.
int exec_module(PyObject* module) {
  // Made on first use rather than at load time: a global made at load time would keep set_ctx, and
  // the interpreter symbols it names, in the fuzz target's builds that link no interpreter.
  static PyMethodDef set_ctx_method = {"set_ctx", as_method(set_ctx_entry), METH_FASTCALL | METH_KEYWORDS,
                                       "set_ctx(start=None, end=None, groups=None, flags=None)\n--\n\n"};
  // prepare_module fills NumPy's C-API table and installs the log bridge. It must come before
  // anything that can view arrays or log. A failure returns -1 so the import fails instead of
  // leaving a half-built module.
  if (prepare_module() < 0) return -1;
  // register_functions only answers true or false. The lambda maps that onto Py_None or null so it
  // can pass through guarded. The result is tested only against null, so no reference to Py_None
  // is taken or released.
  if (!guarded([] { return Table::register_functions() ? Py_None : nullptr; })) return -1;
  // The predicates below choose which rows of the table each add_to call adds to the module;
  // strcmp compares names exactly.
  auto is_ema = [](const char* name) { return std::strcmp(name, "ema") == 0; };
  // This call adds every row except ema, before set_ctx is added.
  if (!Table::add_to(module, [&](const char* name) { return !is_ema(name); })) return -1;
  // set_ctx is not a row of the table, so it is added on its own, from the static method
  // definition that is built the first time this function runs.
  if (!add_function(module, &set_ctx_method)) return -1;
  // This call adds ema on its own, after set_ctx.
  if (!Table::add_to(module, is_ema)) return -1;
  // Runs last, once every function and set_ctx are already on the module.
  if (!Table::add_description(module)) return -1;
  // Returning 0 tells the interpreter that execution succeeded. Any earlier -1 stops at the first
  // failing step, and the remaining steps are skipped.
  return 0;
}

// Py_mod_exec makes the interpreter run exec_module on the new module. The second slot is compiled
// only where the headers define it, and it refuses loading in other interpreters. The log bridge
// keeps process-wide PyObject pointers, so one interpreter's objects must not be seen by another.
// The zero entry ends the array.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
#ifdef Py_mod_multiple_interpreters
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

// Same layout as the _factors definition: no docstring, m_size 0, no methods array, and everything
// added through kSlots.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_algo", "", 0, nullptr, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace

// Outside the anonymous namespace, so it has external linkage and can be reached from other files
// of the library. Calling it again re-imports the API table and installs the bridge anew, and
// replace() releases the previous logger objects.
int prepare_module() {
  // This file defines MORVANE_IMPORTS_NUMPY before python.hpp, so only here is NO_IMPORT_ARRAY
  // left unset. The shared API table named by PY_ARRAY_UNIQUE_SYMBOL therefore lives in this
  // translation unit, and _import_array fills it. It returns a negative value with an exception
  // set when NumPy cannot be imported.
  if (_import_array() < 0) return -1;
  return install_log_bridge() ? 0 : -1;
}

}  // namespace morvane::binding

// The export that the interpreter looks up for the module named "_algo".
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__algo() {
  // Only returns the marked definition. kSlots, and so exec_module, run after the interpreter
  // creates the module object.
  return PyModuleDef_Init(&morvane::binding::kModule);
}
