#include "filters/FilterLP12.h"

#include "filters/FilterRows.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterLP12"),
    paramCutoff(),
    paramResonance(),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterLP12::kResonance + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterLP12::kResonance, "Resonance"), "constant names another row");
} // namespace

FilterLP12::FilterLP12(Module* parent) : TwoPoleFilter(parent, kTable, TwoPole::Output::Low) {}
