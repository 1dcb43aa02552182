#include "FilterLP24.h"

#include "FilterRows.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterLP24"),
    paramCutoff(),
    paramResonance(),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterLP24::kResonance + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterLP24::kResonance, "Resonance"), "constant names another row");
} // namespace

FilterLP24::FilterLP24(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}
