/*
 * Defines the keyswitch condition's rows, a From..To span shown as note names plus Next Condition,
 * and copies them into the Condition fields.
 */
#include "modulation/ConditionKeyswitch.h"

namespace
{
constexpr Param kTable[] = {
    paramModuleName("ConditionKeyswitch"),
    paramInteger("From", 0, 36, 127, nullptr, Param::kDisplayNote),
    paramInteger("To", 0, 36, 127, nullptr, Param::kDisplayNote),
    paramNextCondition(),
    paramEnd()};

static_assert(rowsMatch(kTable, 1, {{ConditionKeyswitch::kFrom, "From"},
                                    {ConditionKeyswitch::kTo, "To"},
                                    {ConditionKeyswitch::kNextCondition, "Next Condition"}}),
              "the row constants must name the rows in table order");
} // namespace

ConditionKeyswitch::ConditionKeyswitch(Module* parent) : Condition(parent)
{
    initParams(kTable, nullptr, true);
}

void ConditionKeyswitch::readRows()
{
    // Kind 130 is at least 128, so every row change asks the owning instrument to recalculate its
    // keyswitch span.
    kind = kKeyswitch;
    rangeLow = getInt(kFrom);
    rangeHigh = getInt(kTo);
    next = getInt(kNextCondition);
}
