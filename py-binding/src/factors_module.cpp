// The extension module _factors: fused kernels of factor sets (qlib's Alpha158), each writing
// several features of a security in one pass. Like _evaluation, its rows go through the table
// machinery and the call path of _algo, in the same shared library (PyInit__factors next to
// PyInit__algo), so that it shares the process-wide context, the worker pool and the kernels.
// The package loads it from _algo's file; morvane_algo.factors is its user.

#include "python.hpp"

#include <array>

#include "functions.hpp"
#include "morvane/algo/kernels.hpp"
#include "table.hpp"

namespace morvane::binding {
namespace {

using namespace algo;

// Adjacent string literals join at compile time, so each docstring below ends with this paragraph
// at no run-time cost. It is undefined right after the table. Worked layout: a158_moves over
// inputs of len 250 with 6 results fills 1500 values, and CNTD (result 2) for position 10 sits at
// r[2 * 250 + 10] = r[510].
#define MORVANE_FACTORS_LAYOUT                                                                                \
  "\n\nr holds the results stacked: result j of input position p is r[j * len + p], len the inputs' length. " \
  "The inputs hold ctx.groups securities (0 counts as 1) of equal length, one after the other. Windows are "  \
  "the last `periods` positions with their NaN left out, a result wherever one of them holds a value; a "     \
  "window counting days starts no earlier than the series' first valid value. Every position is computed, "   \
  "whatever ctx.start and ctx.end; no flag is read."

// Every function, in alphabetical order.
constexpr std::array kFactorFunctions = {
    define<&ta_a158_corr<double>, &ta_a158_corr<float>>(
        "a158_corr(r, x, y, periods)",
        "Alpha158's CORR and CORD: the correlation of x and y over the window's pairs where both are valid (NaN "
        "for fewer than 2), NaN where the standard deviation of x or of y, each over its own valid values, is "
        "within 2e-05 of 0. r holds one result." MORVANE_FACTORS_LAYOUT,
        Shape::two_inputs),
    define<&ta_a158_extremes<double>, &ta_a158_extremes<float>>(
        "a158_extremes(r, high, low, close, periods)",
        "Alpha158's MAX, MIN, RSV, IMAX, IMIN, IMXD of one window: max(high) / close, min(low) / close, (close - "
        "min) / (max - min + 1e-12), the day of the first highest high and of the first lowest low counted from 1 "
        "at the window's first day, over periods, and their difference over periods. NaN days take no part."
        MORVANE_FACTORS_LAYOUT,
        Shape::many_inputs),
    define<&ta_a158_kbar<double>, &ta_a158_kbar<float>>(
        "a158_kbar(r, open, high, low, close, vwap)",
        "Alpha158's k-bar shapes and price ratios, 13 results: KMID, KLEN, KMID2, KUP, KUP2, KLOW, KLOW2, KSFT, "
        "KSFT2 (over open, or over high - low + 1e-12 for the names ending in 2), OPEN0, HIGH0, LOW0, VWAP0 (over "
        "close)." MORVANE_FACTORS_LAYOUT,
        Shape::many_inputs),
    define<&ta_a158_moves<double>, &ta_a158_moves<float>>(
        "a158_moves(r, input, periods)",
        "Alpha158's CNTP, CNTN, CNTD, SUMP, SUMN, SUMD of one window (r of 6 results), or the last three only "
        "(r of 3): the shares of the window's days with input above (below) the day before and their "
        "difference; the sums of the rises and of the falls over the sum of the moves + 1e-12, and their "
        "difference over it. Sums are kept in double." MORVANE_FACTORS_LAYOUT,
        Shape::one_input),
    define<&ta_a158_order<double>, &ta_a158_order<float>>(
        "a158_order(r, close, periods)",
        "Alpha158's QTLU, QTLD, RANK of one window: the 0.8 and 0.2 quantiles of the window's valid values "
        "(interpolated as quantile) over close, and the percentile rank of the current value among them, ties "
        "averaged ((below + (equal + 1) / 2) / count; NaN where the current value is NaN)."
        MORVANE_FACTORS_LAYOUT,
        Shape::one_input),
    define<&ta_a158_trend<double>, &ta_a158_trend<float>>(
        "a158_trend(r, close, periods)",
        "Alpha158's ROC, MA, STD, BETA, RSQR, RESI of one window: close periods days before over close; the "
        "mean, the standard deviation (divisor m - 1), the slope of the line fitted to the valid values at "
        "their positions, over close; the R-squared of that line (NaN where the standard deviation is within "
        "2e-05 of 0); the current close less its fitted value, over close. Sums are kept in double."
        MORVANE_FACTORS_LAYOUT,
        Shape::one_input),
    define<&ta_a158_volume<double>, &ta_a158_volume<float>>(
        "a158_volume(r, volume, weighted, periods)",
        "Alpha158's VMA, VSTD, WVMA of one window: the mean and the standard deviation of volume over volume + "
        "1e-12, and the standard deviation of weighted over its mean + 1e-12." MORVANE_FACTORS_LAYOUT,
        Shape::two_inputs),
};

#undef MORVANE_FACTORS_LAYOUT

// A row inserted out of alphabetical order stops the build here rather than showing up at import
// time.
static_assert(sorted_by_name<kFactorFunctions>(), "rows are kept in alphabetical order");

using FactorTable = FunctionTable<kFactorFunctions>;

// m_size is 0, so the module keeps no per-module state. m_methods is null, so every function the
// module gets must come from the slots that FactorTable supplies. Those slots run when the
// interpreter executes the module.
PyModuleDef kFactorModule = {
    PyModuleDef_HEAD_INIT, "_factors", "Fused kernels of factor sets (qlib's Alpha158).", 0, nullptr,
    FactorTable::module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace morvane::binding

// Default visibility keeps the symbol exported even when the library hides its symbols by default.
// The interpreter finds an init function by the module's name, so a loader asking this shared
// library for "_factors" lands here rather than on PyInit__algo.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__factors() {
  // PyModuleDef_Init only marks the definition for multi-phase initialisation. The work of filling
  // the module happens later, in the slots the interpreter runs afterwards.
  return PyModuleDef_Init(&morvane::binding::kFactorModule);
}
