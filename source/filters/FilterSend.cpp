#include "FilterSend.h"

#include "FilterRows.h"

namespace
{
// "Output" is addressed like a group output: 0 the instrument, -n effect bus n, n audio output n.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterSend"),
    paramInteger("Output", -999, 0, 999, nullptr, Param::kDisplayOutput),
    paramNormalized("Send Level", "dB", -100, 0.5, 12.04, Param::kDisplayVolume),
    paramEnum("Scaling", "None|Volume|Volume+Pan", 0, 2, 2),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterSend::kScaling + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterSend::kScaling, "Scaling"), "constant names another row");
} // namespace

FilterSend::FilterSend(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}
