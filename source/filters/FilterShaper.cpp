#include "FilterShaper.h"

#include "FilterRows.h"

namespace
{
// The drive gain is 0.1 e^(6.908 v), linear in dB; 0.3334 is unity.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterShaper"),
    paramNormalized("Drive", "dB", -20, 0.3334, 40),
    paramRow("Curve", Param::Real, -1, 0, 1, Param::kDisplayCurve, nullptr, nullptr, 0, FilterShaper::kCurvePoints),
    paramSwitch("Oversample"),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterShaper::kOversample + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterShaper::kOversample, "Oversample"), "constant names another row");
} // namespace

FilterShaper::FilterShaper(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
    // A new shaper passes the signal unchanged: the curve starts as the straight line -1 .. 1.
    double* curve = static_cast<double*>(getParameterValues()[kCurve].data);
    for (int i = 0; i < kCurvePoints; ++i)
        curve[i] = -1.0 + 2.0 * i / (kCurvePoints - 1);
}
