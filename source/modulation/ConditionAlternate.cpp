/*
 * Builds the round-robin condition's row table and copies its Position and Next Condition rows
 * into the shared Condition fields whenever a row changes.
 */
#include "modulation/ConditionAlternate.h"

namespace
{
constexpr Param kTable[] = {
    paramModuleName("ConditionAlternate"),
    paramInteger("Position", 0, 1, 999),
    paramNextCondition(),
    paramEnd()};

static_assert(rowsMatch(kTable, 1, {{ConditionAlternate::kPosition, "Position"},
                                    {ConditionAlternate::kNextCondition, "Next Condition"}}),
              "the row constants must name the rows in table order");
} // namespace

ConditionAlternate::ConditionAlternate(Module* parent) : Condition(parent)
{
    initParams(kTable, nullptr, true);
}

void ConditionAlternate::readRows()
{
    kind = kAlternate;
    // Only the low end is set here; Condition::setParameter then copies it into rangeHigh.
    rangeLow = getInt(kPosition);
    next = getInt(kNextCondition);
}
