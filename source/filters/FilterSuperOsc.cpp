#include "FilterSuperOsc.h"

#include "FilterRows.h"

namespace
{
// "Detune", "Mix" and "Sub" are squared before use; routings aimed at "Mix" and "Sub" multiply
// them, those aimed at "Tune" and "Detune" add.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterSuperOsc"),
    paramInteger("Oscillators", 1, 4, 7),
    paramNormalized("Tune", nullptr, -36, 0.5, 36),
    paramSquaredPercent("Detune", 0.25),
    paramSquaredPercent("Mix", 0.5, Param::kModDestSpecial),
    paramSquaredPercent("Sub", 0, Param::kModDestSpecial),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterSuperOsc::kSub + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterSuperOsc::kSub, "Sub"), "constant names another row");
} // namespace

FilterSuperOsc::FilterSuperOsc(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}
