/*
 * Builds the two-pole filter's row table from the common rows, cutoff and resonance, checks it
 * against the row constants, and selects the band output.
 */
#include "filters/FilterBP6.h"

#include "filters/FilterRows.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterBP6"),
    paramCutoff(),
    paramResonance(),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterBP6::kCutoff, "Cutoff"},
                                                    {FilterBP6::kResonance, "Resonance"}}),
              "the row constants must name the rows in table order");

} // namespace

FilterBP6::FilterBP6(Module* parent) : TwoPoleFilter(parent, kTable, TwoPole::Output::Band) {}
