#pragma once

#include "modulation/ModSource.h"

// Step sequencer: up to 32 held levels in semitones, always locked to beats.
class ModSourceStepSeq : public ModSource
{
public:
    static constexpr int kRate = 3;
    static constexpr int kSteps = 4;
    static constexpr int kSequence = 5;
    static constexpr int kRetrigger = 6;

    static constexpr int kMaxSteps = 32;

    explicit ModSourceStepSeq(Module* parent);

protected:
    void buildShape(ModShape& out) const override;
};
