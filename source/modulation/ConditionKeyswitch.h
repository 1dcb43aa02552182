#pragma once

#include "modulation/Condition.h"

// Holds while the current keyswitch (the last note played inside the instrument's keyswitch range)
// lies within From..To.
class ConditionKeyswitch : public Condition
{
public:
    static constexpr int kFrom = 1;
    static constexpr int kTo = 2;
    static constexpr int kNextCondition = 3;

    explicit ConditionKeyswitch(Module* parent);

protected:
    void readRows() override;
};
