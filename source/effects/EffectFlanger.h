#pragma once

#include "Effect.h"

// Flanger whose read heads glide towards their target delay at a limited speed instead of jumping.
class EffectFlanger : public Effect
{
public:
    static constexpr int kRate = 3;
    static constexpr int kDepth = 4;
    static constexpr int kDelay = 5;
    static constexpr int kFeedback = 6;
    static constexpr int kPhase = 7;
    static constexpr int kMix = 8;

    explicit EffectFlanger(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
