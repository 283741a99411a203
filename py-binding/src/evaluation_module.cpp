// The extension module _evaluation: factor evaluation across the securities of each time step.
// Its rows go through the table machinery and the call path of _algo, and it lives in the same
// shared library (PyInit__evaluation next to PyInit__algo), so that both modules share one
// process-wide context, one worker pool and one copy of the kernels. The package loads it from
// _algo's file; `set_ctx` is _algo's.

#include "python.hpp"

#include <array>

#include "functions.hpp"
#include "morvane/algo/kernels.hpp"
#include "table.hpp"

namespace morvane::binding {
namespace {

using namespace algo;

// Appended to every docstring below through adjacent-literal concatenation. For example, with
// groups = 2 and 6 values, the securities are elements 0–2 and 3–5, and the cross-section of step
// 1 is elements 1 and 4.
#define MORVANE_EVALUATION_PANEL                                                                              \
  "The arrays hold ctx.groups securities (0 counts as 1) of equal length, one after the other; the "         \
  "cross-section of time step t is the value at t of every security. Valid values are those that are not "  \
  "NaN (infinities take part as numbers). Sums run over the securities in their order, from +0. Every "     \
  "time step is computed, whatever ctx.start and ctx.end; no flag is read."

// Begins with a space so it continues the sentence before it. It is shared by the three winsorize
// rows, which end their own text with a full stop.
#define MORVANE_EVALUATION_CLIP                                                                               \
  " A value below the lower bound becomes it, above the upper bound becomes it; NaN stays NaN and takes no " \
  "part in the statistics. A time step with fewer than 2 valid values is left as it is. A NaN bound (from "  \
  "infinite values) clips nothing.\n\n" MORVANE_EVALUATION_PANEL

// Begins mid-sentence, so the row before it ends without a full stop, as ic and rank_ic do. With 6
// values and groups = 2, r gets 3 values; with groups = 0 it gets one per element.
#define MORVANE_EVALUATION_CORRELATION                                                                         \
  " over the pairs of the time step where neither x nor y is NaN, one value per time step: r holds "         \
  "len(x) / ctx.groups values. Means are sums over the pairs in security order divided by their count m; "  \
  "then c = S(dx*dy) / (sqrt(S(dx*dx)) * sqrt(S(dy*dy))) with dx = x - mean(x), dy = y - mean(y), the sums " \
  "again in security order, held to [-1, 1]. Fewer than 2 pairs or a zero sum of squares give NaN.\n\n"     \
  MORVANE_EVALUATION_PANEL

// Every evaluation function, in alphabetical order.
constexpr std::array kEvaluationFunctions = {
    define<&ta_cc_demean<double>, &ta_cc_demean<float>>(
        "cc_demean(r, input)",
        "Each value minus the cross-sectional mean of its time step (see cc_mean); NaN stays NaN, and a lone "
        "valid value becomes 0.\n\n" MORVANE_EVALUATION_PANEL,
        Shape::one_input, Axis::cross_section),
    define<&ta_cc_mean<double>, &ta_cc_mean<float>>(
        "cc_mean(r, input)",
        "The mean of the valid values of each time step (their sum divided by their count m), written at every "
        "security of the step, NaN positions included; NaN where the step has no valid value.\n\n"
        MORVANE_EVALUATION_PANEL,
        Shape::one_input, Axis::cross_section),
    define<&ta_ic<double>, &ta_ic<float>>(
        "ic(r, x, y)", "Information coefficient: the Pearson correlation of x and y" MORVANE_EVALUATION_CORRELATION,
        Shape::two_inputs, Axis::per_step),
    define<&ta_rank_ic<double>, &ta_rank_ic<float>>(
        "rank_ic(r, x, y)",
        "Rank information coefficient: the Spearman correlation of x and y, the Pearson correlation (as ic) of "
        "their ranks among the pairs, 1 to m, tied values sharing the average of their ranks (equal under ==, "
        "-0 equal to +0)" MORVANE_EVALUATION_CORRELATION,
        Shape::two_inputs, Axis::per_step),
    define<&ta_winsorize_mad<double>, &ta_winsorize_mad<float>>(
        "winsorize_mad(r, input, k)",
        "Clip each value at k median absolute deviations around the median of its time step: the bounds are "
        "median -/+ k * mad, mad the median of |x - median| over the valid values (not scaled to a standard "
        "deviation). The median of m values is the middle one, or (a + b) * 0.5 of the middle two; a zero mad "
        "clips every value to the median. k is a finite number >= 0, rounded to the element type."
        MORVANE_EVALUATION_CLIP,
        Shape::one_input, Axis::cross_section),
    define<&ta_winsorize_quantile<double>, &ta_winsorize_quantile<float>>(
        "winsorize_quantile(r, input, q_low, q_high)",
        "Clip each value at the q_low and q_high quantiles of the valid values of its time step, 0 <= q_low <= "
        "q_high <= 1 (rounded to the element type). A quantile of m sorted values a[0..m-1]: p = (m - 1) * q, "
        "a[floor(p)] where p is whole, else (1 - f) * a[floor(p)] + f * a[floor(p) + 1] with f = p - floor(p) "
        "(as quantile)." MORVANE_EVALUATION_CLIP,
        Shape::one_input, Axis::cross_section),
    define<&ta_winsorize_std<double>, &ta_winsorize_std<float>>(
        "winsorize_std(r, input, k)",
        "Clip each value at k standard deviations around the mean of its time step: the bounds are mean -/+ k "
        "* sd, mean the sum of the m valid values divided by m, sd = sqrt(S((x - mean)^2) / (m - 1)) (divisor "
        "m - 1, the sum in security order). k is a finite number >= 0, rounded to the element type."
        MORVANE_EVALUATION_CLIP,
        Shape::one_input, Axis::cross_section),
};

#undef MORVANE_EVALUATION_PANEL
#undef MORVANE_EVALUATION_CLIP
#undef MORVANE_EVALUATION_CORRELATION

// Checked at compile time, so a row added out of order stops the build.
static_assert(sorted_by_name<kEvaluationFunctions>(), "rows are kept in alphabetical order");

using EvaluationTable = FunctionTable<kEvaluationFunctions>;

// The fields are m_base, name, doc, m_size 0 (no per-module state), no method table, and the
// table's slots. The functions are therefore added by multi-phase initialisation rather than
// through m_methods.
PyModuleDef kEvaluationModule = {
    PyModuleDef_HEAD_INIT, "_evaluation", "Factor evaluation across the securities of each time step.", 0, nullptr,
    EvaluationTable::module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace morvane::binding

// The interpreter looks up PyInit_ followed by the module name. extern "C" keeps that name
// unmangled, and default visibility exports it even when other symbols are hidden.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__evaluation() {
  // PyModuleDef_Init returns the definition itself, and the import machinery then creates the
  // module by running its slots.
  return PyModuleDef_Init(&morvane::binding::kEvaluationModule);
}
