#pragma once

#include "Effect.h"

// Stereo echo whose repeats are smeared by a chain of eight allpass stages per channel, so that each
// echo becomes a cluster of taps; "Cross" moves repeats between the channels.
class EffectMultiTapDelay : public Effect
{
public:
    static constexpr int kTime = 3;
    static constexpr int kSync = 4;
    static constexpr int kFeedback = 5;
    static constexpr int kCross = 6;
    static constexpr int kBlur = 7;
    static constexpr int kLowCut = 8;
    static constexpr int kHighCut = 9;
    static constexpr int kDry = 10;
    static constexpr int kWet = 11;
    static constexpr int kMix = 12;
    static constexpr int kBlur1 = 13;
    static constexpr int kBlur2 = 14;
    static constexpr int kRatio = 15;

    explicit EffectMultiTapDelay(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
