#pragma once

#include "Effect.h"

// Single-sideband frequency shifter; the "Up/Down" and "Down/Up" modes shift the right channel the
// other way.
class EffectFreqShifter : public Effect
{
public:
    static constexpr int kMode = 3;
    static constexpr int kRange = 4;
    static constexpr int kDepth = 5;
    static constexpr int kFeedback = 6;
    static constexpr int kMix = 7;

    explicit EffectFreqShifter(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
