#pragma once

#include "Effect.h"

// Algorithmic stereo reverb: pre-delay, input filters, two diffusers and four damped feedback lines.
class EffectReverb : public Effect
{
public:
    static constexpr int kTime = 3;
    static constexpr int kPreDelay = 4;
    static constexpr int kLowCut = 5;
    static constexpr int kHighCut = 6;
    static constexpr int kDamping = 7;
    static constexpr int kDry = 8;
    static constexpr int kWet = 9;
    static constexpr int kLowDamping = 10;
    static constexpr int kMix = 11;

    explicit EffectReverb(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
