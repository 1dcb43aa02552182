#pragma once

#include "Effect.h"

// Stereo echo with damping and five feedback routings. "Time" reaches 4 s (or one bar of four beats
// with "Sync" "beats") on a squared scale; "Ratio" shortens the delay of one side.
class EffectDelay : public Effect
{
public:
    static constexpr int kTime = 3;
    static constexpr int kSync = 4;
    static constexpr int kFeedback = 5;
    static constexpr int kFeedbackMode = 6;
    static constexpr int kRatio = 7;
    static constexpr int kDry = 8;
    static constexpr int kWet = 9;
    static constexpr int kDamping = 10;
    static constexpr int kMix = 11;

    explicit EffectDelay(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
