#include "FilterShelf.h"

#include "FilterRows.h"

namespace
{
// Both gains are exponential in the value (0.1 .. 10), linear in dB.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterShelf"),
    paramNormalized("Freq", "Hz", 40, 0.5, 16000, Param::kDisplayFrequency),
    paramNormalized("Low Gain", "dB", -20, 0.5, 20),
    paramNormalized("High Gain", "dB", -20, 0.5, 20),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterShelf::kHighGain + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterShelf::kHighGain, "High Gain"), "constant names another row");
} // namespace

FilterShelf::FilterShelf(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}
