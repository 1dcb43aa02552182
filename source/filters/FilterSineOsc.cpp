#include "FilterSineOsc.h"

#include "FilterRows.h"

namespace
{
// "Tune" 0.529163 is 261.6 Hz (middle C at key 60). The level is the square of "Mix".
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterSineOsc"),
    paramNormalized("Tune", "Hz", 2, 0.529163, 20000, Param::kDisplayFrequency),
    paramSwitch("Keytrack", 1),
    paramSquaredPercent("Mix", 0.5),
    paramEnum("Ring Mod", "Off|On|Hard", 0, 0, 2),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterSineOsc::kRingMod + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterSineOsc::kRingMod, "Ring Mod"), "constant names another row");
} // namespace

FilterSineOsc::FilterSineOsc(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}
