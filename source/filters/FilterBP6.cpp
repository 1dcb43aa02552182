#include "filters/FilterBP6.h"

#include "filters/FilterRows.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterBP6"),
    paramCutoff(),
    paramResonance(),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterBP6::kResonance + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterBP6::kResonance, "Resonance"), "constant names another row");
} // namespace

FilterBP6::FilterBP6(Module* parent) : TwoPoleFilter(parent, kTable, TwoPole::Output::Band) {}
