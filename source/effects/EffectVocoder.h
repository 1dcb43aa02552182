#pragma once

#include "effects/EffectFilter.h"

// Vocoder effect. It has the rows of the resonant filter effect, at the same row numbers, and processes
// exactly like it.
class EffectVocoder : public ResonantFilterEffect
{
public:
    static constexpr int kMode = 3;
    static constexpr int kCutoff = 4;
    static constexpr int kResonance = 5;

    explicit EffectVocoder(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
