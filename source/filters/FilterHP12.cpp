/*
 * Defines the parameter table of the two-pole high-pass and hands it to TwoPoleFilter with the
 * high-pass output selected; the class adds nothing beyond its constructor.
 */
#include "filters/FilterHP12.h"

#include "filters/FilterRows.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterHP12"),
    paramCutoff(),
    paramResonance(),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterHP12::kCutoff, "Cutoff"},
                                                    {FilterHP12::kResonance, "Resonance"}}),
              "the row constants must name the rows in table order");

} // namespace

FilterHP12::FilterHP12(Module* parent) : TwoPoleFilter(parent, kTable, TwoPole::Output::High) {}
