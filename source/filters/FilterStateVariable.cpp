#include "FilterStateVariable.h"

#include "FilterRows.h"

namespace
{
// "Low/High" starts fully low-pass; "Notch/Peak" starts at the pure peak.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterStateVariable"),
    paramCutoff(),
    paramResonance(),
    paramNormalized("Low/High", "%", -100, 0, 100),
    paramNormalized("Notch/Peak", "%", 0, 1, 100),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterStateVariable::kNotchPeak + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterStateVariable::kNotchPeak, "Notch/Peak"), "constant names another row");
} // namespace

FilterStateVariable::FilterStateVariable(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}
