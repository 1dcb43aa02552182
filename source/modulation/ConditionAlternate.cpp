#include "modulation/ConditionAlternate.h"

namespace
{
constexpr Param kTable[] = {
    paramModuleName("ConditionAlternate"),
    paramRow("Position", Param::Integer, 0, 1, 999, Param::kDisplayLinear0),
    paramNextCondition(),
    paramEnd()};
} // namespace

ConditionAlternate::ConditionAlternate(Module* parent) : Condition(parent)
{
    initParams(kTable, nullptr, true);
}

void ConditionAlternate::readRows()
{
    kind = kAlternate;
    rangeLow = getInt(kPosition);
    next = getInt(kNextCondition);
}
