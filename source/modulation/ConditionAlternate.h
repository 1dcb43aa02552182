#pragma once

#include "modulation/Condition.h"

// Round robin: holds on the notes where the instrument's round-robin counter equals "Position".
class ConditionAlternate : public Condition
{
public:
    static constexpr int kPosition = 1;
    static constexpr int kNextCondition = 2;

    explicit ConditionAlternate(Module* parent);

protected:
    void readRows() override;
};
