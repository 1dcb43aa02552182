/*
 * Defines the parameter table of the two-pole low-pass and hands it to TwoPoleFilter with the
 * low-pass output selected; the class adds nothing beyond its constructor.
 */
#include "filters/FilterLP12.h"

#include "filters/FilterRows.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterLP12"),
    paramCutoff(),
    paramResonance(),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterLP12::kCutoff, "Cutoff"},
                                                    {FilterLP12::kResonance, "Resonance"}}),
              "the row constants must name the rows in table order");

} // namespace

FilterLP12::FilterLP12(Module* parent) : TwoPoleFilter(parent, kTable, TwoPole::Output::Low) {}
