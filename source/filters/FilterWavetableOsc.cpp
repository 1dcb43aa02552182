#include "FilterWavetableOsc.h"

#include "FilterRows.h"

namespace
{
// "Wavetable" is the 0-based position in the instrument's wavetable list; "Index" shows the
// 1-based wave being played. The level is the square of "Mix"; routings aimed at it multiply it.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterWavetableOsc"),
    paramNormalized("Tune", nullptr, -36, 0.5, 36),
    paramInteger("Wavetable", 0, 0, 999),
    paramPercent("Wave", 0),
    paramInteger("Index", 0, 0, 9999),
    paramSwitch("Smooth"),
    paramReal("Random Phase", "%", 0, 0, 100),
    paramSquaredPercent("Mix", 0.5, Param::kModDestSpecial),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterWavetableOsc::kMix + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterWavetableOsc::kMix, "Mix"), "constant names another row");
} // namespace

FilterWavetableOsc::FilterWavetableOsc(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}
