#include "modulation/ConditionController.h"

namespace
{
constexpr Param kTable[] = {
    paramModuleName("ConditionController"),
    paramRow("CC", Param::Integer, 0, 1, 127, Param::kDisplayLinear0),
    paramRow("From", Param::Integer, 0, 64, 127, Param::kDisplayLinear0),
    paramRow("To", Param::Integer, 0, 127, 127, Param::kDisplayLinear0),
    paramNextCondition(),
    paramEnd()};
} // namespace

ConditionController::ConditionController(Module* parent) : Condition(parent)
{
    initParams(kTable, nullptr, true);
}

void ConditionController::readRows()
{
    // The controller number is the kind: the instrument keeps one state value per controller.
    kind = getInt(kCC);
    rangeLow = getInt(kFrom);
    rangeHigh = getInt(kTo);
    next = getInt(kNextCondition);
}
