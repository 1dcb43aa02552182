#include "FilterEnvFollower.h"

#include "FilterRows.h"

namespace
{
// "Dest" picks the event parameter and is also a modulation destination whose slot multiplies
// the measured level (in "Mod Input" mode it is the value itself). "Range" 0 ("Linear") passes
// the level unscaled; "Output CC" 0 ("-") writes no controller.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterEnvFollower"),
    paramNormalized("Attack", "s", 0.01, 0.5, 1, Param::kDisplayTime),
    paramNormalized("Release", "s", 0.1, 0.5, 10, Param::kDisplayTime),
    paramEnum("Mode", "Peak|RMS|Mod Input", 0, 0, 2),
    paramInteger("Range", 0, 0, 100, "Linear", Param::kDisplayLinear0, "dB"),
    paramRow("Dest", Param::Integer, 0, 0, 3, Param::kDisplayLinear0, nullptr,
             "Event Param 0|Event Param 1|Event Param 2|Event Param 3", Param::kModDest | Param::kModDestSpecial),
    paramInteger("Output CC", 0, 0, 127, "-"),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterEnvFollower::kOutputCC + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterEnvFollower::kOutputCC, "Output CC"), "constant names another row");
} // namespace

FilterEnvFollower::FilterEnvFollower(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}
