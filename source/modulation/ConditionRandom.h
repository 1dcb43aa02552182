#pragma once

#include "modulation/Condition.h"

// Random alternation: holds on the notes where the instrument's random value equals this
// condition's sequence number. The instrument numbers its random conditions 1, 2, ... in group order
// and writes the number into rangeLow and rangeHigh.
class ConditionRandom : public Condition
{
public:
    static constexpr int kNextCondition = 1;

    explicit ConditionRandom(Module* parent);

protected:
    void readRows() override;
};
