#include "FilterModWaveform.h"

#include "FilterRows.h"

namespace
{
// "Mapping" is 1-based. The speed is 4 v^2 (0.5 plays at the zone's own rate, shown as 100 %) and
// routings aimed at it multiply it. "Tempo Track" is kept but does not change the playback.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterModWaveform"),
    paramInteger("Mapping", 1, 1, 9999),
    paramInteger("Key", -1, -1, 127, "As Played"),
    paramSwitch("Keytrack", 1),
    paramSwitch("Tempo Track"),
    paramPercent("Start Pos", 0),
    paramNormalized("Speed", "%", 0, 0.5, 400, Param::kDisplaySquared, Param::kModDestSpecial),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterModWaveform::kSpeed + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterModWaveform::kSpeed, "Speed"), "constant names another row");
} // namespace

FilterModWaveform::FilterModWaveform(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}
