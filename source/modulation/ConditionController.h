#pragma once

#include "modulation/Condition.h"

// Holds while the last value of MIDI controller "CC" lies within From..To.
class ConditionController : public Condition
{
public:
    static constexpr int kCC = 1;
    static constexpr int kFrom = 2;
    static constexpr int kTo = 3;
    static constexpr int kNextCondition = 4;

    explicit ConditionController(Module* parent);

protected:
    void readRows() override;
};
