#include "FilterMultiMode.h"

#include "FilterRows.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterMultiMode"),
    paramCutoff(),
    paramResonance(),
    paramEnum("Mode", "HP|BP|LP6|LP12|LP18|LP24", 0, 5, 5),
    paramInteger("Peak Limit", 0, 0, 18, "Off", Param::kDisplayLinear0, "dB"),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterMultiMode::kPeakLimit + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterMultiMode::kPeakLimit, "Peak Limit"), "constant names another row");
} // namespace

FilterMultiMode::FilterMultiMode(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}
