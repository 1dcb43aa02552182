#include "FilterFreqShifter.h"

#include "FilterRows.h"

namespace
{
// Routings aimed at "Mix" multiply it.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterFreqShifter"),
    paramEnum("Mode", "Up|Down|Up/Down|Down/Up", 0, 0, 3),
    paramNormalized("Range", "Hz", 0.05, 0.6, 5000, Param::kDisplayFrequency),
    paramSwitch("Keytrack", 1),
    paramNormalized("Depth", "%", -100, 1, 100),
    paramPercent("Feedback", 0),
    paramPercent("Mix", 1, Param::kModDestSpecial),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterFreqShifter::kMix + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterFreqShifter::kMix, "Mix"), "constant names another row");
} // namespace

FilterFreqShifter::FilterFreqShifter(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}
