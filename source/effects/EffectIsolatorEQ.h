#pragma once

#include "Effect.h"

// Three-band isolator: each band from full level down to silent, with the band edges movable over the
// whole audio range. All bands at 100 % leave the magnitude response flat.
class EffectIsolatorEQ : public Effect
{
public:
    static constexpr int kLow = 3;
    static constexpr int kMid = 4;
    static constexpr int kHigh = 5;
    static constexpr int kLowFreq = 6;
    static constexpr int kHighFreq = 7;

    explicit EffectIsolatorEQ(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
