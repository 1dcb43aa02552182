#include "modulation/ConditionRandom.h"

namespace
{
constexpr Param kTable[] = {paramModuleName("ConditionRandom"), paramNextCondition(), paramEnd()};

static_assert(rowsMatch(kTable, 1, {{ConditionRandom::kNextCondition, "Next Condition"}}),
              "the row constants must name the rows in table order");
} // namespace

ConditionRandom::ConditionRandom(Module* parent) : Condition(parent)
{
    initParams(kTable, nullptr, true);
}

void ConditionRandom::readRows()
{
    // The range is the sequence number the instrument assigns; no row of this type carries it.
    kind = kRandom;
    next = getInt(kNextCondition);
}
