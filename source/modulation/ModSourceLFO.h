#pragma once

#include "modulation/ModSource.h"

// Low-frequency oscillator: one of eight fixed waves, free-running in Hz or locked to beats.
class ModSourceLFO : public ModSource
{
public:
    static constexpr int kWave = 3;
    static constexpr int kRate = 4;
    static constexpr int kSync = 5;
    static constexpr int kRetrigger = 6;
    static constexpr int kStartPhase = 7;
    static constexpr int kUnipolar = 8;

    enum Wave
    {
        Sine = 0,
        Triangle,
        Square,
        Saw,
        Random,
        Drift,
        SawUp,
        SawExp
    };

    explicit ModSourceLFO(Module* parent);

protected:
    void buildShape(ModShape& out) const override;
};
