#pragma once

#include "Effect.h"

// Soft saturation of the part of the signal below "High Bypass", with low and high pre-emphasis
// shelves undone after the shaper; "Density" bends the curve from cubic to hard clip.
class EffectSaturation : public Effect
{
public:
    static constexpr int kThresh = 3;
    static constexpr int kDrive = 4;
    static constexpr int kLowDrive = 5;
    static constexpr int kHighDrive = 6;
    static constexpr int kDensity = 7;
    static constexpr int kHighBypass = 8;

    explicit EffectSaturation(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
