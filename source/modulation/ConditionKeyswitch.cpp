#include "modulation/ConditionKeyswitch.h"

namespace
{
constexpr Param kTable[] = {
    paramModuleName("ConditionKeyswitch"),
    paramRow("From", Param::Integer, 0, 36, 127, Param::kDisplayNote),
    paramRow("To", Param::Integer, 0, 36, 127, Param::kDisplayNote),
    paramNextCondition(),
    paramEnd()};
} // namespace

ConditionKeyswitch::ConditionKeyswitch(Module* parent) : Condition(parent)
{
    initParams(kTable, nullptr, true);
}

void ConditionKeyswitch::readRows()
{
    kind = kKeyswitch;
    rangeLow = getInt(kFrom);
    rangeHigh = getInt(kTo);
    next = getInt(kNextCondition);
}
