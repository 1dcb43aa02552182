#pragma once

#include "Effect.h"

// Oversampled guitar amp with four models ("F", "V", "M", "M HOT"); it processes the left channel
// and writes the result to both.
class EffectGuitarAmps : public Effect
{
public:
    static constexpr int kModel = 3;
    static constexpr int kGain = 4;
    static constexpr int kBass = 5;
    static constexpr int kMid = 6;
    static constexpr int kTreble = 7;
    static constexpr int kVolume = 8;
    static constexpr int kOutput = 9;

    explicit EffectGuitarAmps(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
