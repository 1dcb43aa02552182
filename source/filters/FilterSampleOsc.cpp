#include "FilterSampleOsc.h"

#include "FilterRows.h"

namespace
{
// "Mapping" is 1-based; "Tune" spans +-3 octaves around 0.5; "Sample Speed" 0.75 is 100 %.
// "Grain Size" is exponential (0.75 is 100 ms); "Random Pitch" is squared before use.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterSampleOsc"),
    paramInteger("Mapping", 1, 1, 9999),
    paramInteger("Key Shift", -128, 0, 128),
    paramNormalized("Tune", nullptr, -36, 0.5, 36),
    paramSwitch("Keytrack", 1),
    paramPercent("Sample Pos", 0),
    paramPercent("Mix", 1),
    paramSwitch("Grain Mode"),
    paramNormalized("Grain Size", "ms", 0.1, 0.75, 1000, Param::kDisplayTime),
    paramNormalized("Sample Speed", "%", -200, 0.75, 200),
    paramSwitch("Tempo Track"),
    paramNormalized("Random Pitch", "semi", 0, 0, 12, Param::kDisplaySquared),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterSampleOsc::kRandomPitch + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterSampleOsc::kRandomPitch, "Random Pitch"), "constant names another row");
} // namespace

FilterSampleOsc::FilterSampleOsc(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}
