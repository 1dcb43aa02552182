#include "FilterMS12.h"

#include "FilterRows.h"

namespace
{
// "Tweak" is kept with the settings but does not change the sound.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterMS12"),
    paramCutoff(),
    paramResonance(),
    paramEnum("Mode", "LP|HP", 0, 0, 1),
    paramPercent("Tweak", 0),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterMS12::kTweak + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterMS12::kTweak, "Tweak"), "constant names another row");
} // namespace

FilterMS12::FilterMS12(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}
