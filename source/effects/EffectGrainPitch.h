#pragma once

#include "Effect.h"

// Grain delay and pitch shifter: up to eight overlapping grains read from a stereo history line, each
// with its own position, rate, direction and pan.
class EffectGrainPitch : public Effect
{
public:
    static constexpr int kDelay = 3;
    static constexpr int kSync = 4;
    static constexpr int kRandomDelay = 5;
    static constexpr int kFeedback = 6;
    static constexpr int kGrainSize = 7;
    static constexpr int kTempoTrack = 8;
    static constexpr int kRandomSize = 9;
    static constexpr int kDensity = 10;
    static constexpr int kSnapToGrid = 11;
    static constexpr int kDirection = 12;
    static constexpr int kPitch = 13;
    static constexpr int kDeGlitch = 14;
    static constexpr int kAltPitch = 15;
    static constexpr int kRandomPitch = 16;
    static constexpr int kAltPan = 17;
    static constexpr int kRandomPan = 18;
    static constexpr int kLowCut = 19;
    static constexpr int kLimiter = 20;
    static constexpr int kDry = 21;
    static constexpr int kWet = 22;
    static constexpr int kMix = 23;

    explicit EffectGrainPitch(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
