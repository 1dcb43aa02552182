#include "FilterGain.h"

#include "FilterRows.h"

namespace
{
// Gain 4 v^3, so 0.629961 is unity (0 dB). Routings aimed at "Level" multiply it.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterGain"),
    paramNormalized("Level", "dB", -100, 0.629961, 12.04, Param::kDisplayVolume, Param::kModDestSpecial),
    paramSwitch("Invert Phase"),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterGain::kInvertPhase + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterGain::kInvertPhase, "Invert Phase"), "constant names another row");
} // namespace

FilterGain::FilterGain(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}
