#include "FilterAnalogOsc.h"

#include "FilterRows.h"

namespace
{
// "Tune" spans +-3 octaves around 0.5. The five wave levels are squared before use and routings
// aimed at them multiply them; "Tune" and "Pulse Width" take additive modulation.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterAnalogOsc"),
    paramNormalized("Tune", nullptr, -36, 0.5, 36),
    paramSquaredPercent("Saw", 1, Param::kModDestSpecial),
    paramSquaredPercent("Pulse", 0, Param::kModDestSpecial),
    paramPercent("Pulse Width", 0.5),
    paramReal("Min Width", "%", 0, 1, 10, Param::kDisplayLinear1),
    paramSquaredPercent("Triangle", 0, Param::kModDestSpecial),
    paramSquaredPercent("Sub", 0, Param::kModDestSpecial),
    paramSquaredPercent("Noise", 0, Param::kModDestSpecial),
    paramReal("DC Blocking", "Hz", 0, 20, 1000),
    paramEnum("Phase Mode", "Reset|Free|Random", 0, 2, 2),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterAnalogOsc::kPhaseMode + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterAnalogOsc::kPhaseMode, "Phase Mode"), "constant names another row");
} // namespace

FilterAnalogOsc::FilterAnalogOsc(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}
