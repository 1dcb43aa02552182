/*
 * Defines the controller condition's rows (CC, a From..To value window and Next Condition) and
 * maps them onto the Condition fields the instrument tests.
 */
#include "modulation/ConditionController.h"

namespace
{
constexpr Param kTable[] = {
    paramModuleName("ConditionController"),
    paramInteger("CC", 0, 1, 127),
    paramInteger("From", 0, 64, 127),
    paramInteger("To", 0, 127, 127),
    paramNextCondition(),
    paramEnd()};

// Fails the build if a row constant no longer names its row in table order.
static_assert(rowsMatch(kTable, 1, {{ConditionController::kCC, "CC"},
                                    {ConditionController::kFrom, "From"},
                                    {ConditionController::kTo, "To"},
                                    {ConditionController::kNextCondition, "Next Condition"}}),
              "the row constants must name the rows in table order");
} // namespace

ConditionController::ConditionController(Module* parent) : Condition(parent)
{
    initParams(kTable, nullptr, true);
}

void ConditionController::readRows()
{
    // The controller number is the kind: the instrument keeps one state value per controller.
    kind = getInt(kCC);
    // With a kind below 128, setParameter skips the instrument-wide range recalculation for this
    // condition.
    rangeLow = getInt(kFrom);
    rangeHigh = getInt(kTo);
    next = getInt(kNextCondition);
}
