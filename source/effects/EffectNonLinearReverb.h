#pragma once

#include "Effect.h"

// Gated reverb: a dense burst of equally loud echoes that stops dead after "Time".
class EffectNonLinearReverb : public Effect
{
public:
    static constexpr int kTime = 3;
    static constexpr int kLowCut = 4;
    static constexpr int kHighCut = 5;
    static constexpr int kDry = 6;
    static constexpr int kWet = 7;
    static constexpr int kMix = 8;

    explicit EffectNonLinearReverb(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
