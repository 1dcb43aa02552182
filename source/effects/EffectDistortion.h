#pragma once

#include "Effect.h"

// Distortion with transistor, tube and user-curve modes, a rectifier and band limits before and after
// the shaper. "Curve" is the transfer curve of the "Curve..." mode: 101 points over the input
// range -1..1; a new effect starts with the straight line, so that mode only clips until edited.
class EffectDistortion : public Effect
{
public:
    static constexpr int kDrive = 3;
    static constexpr int kMode = 4;
    static constexpr int kLowCut = 5;
    static constexpr int kHighCut = 6;
    static constexpr int kDry = 7;
    static constexpr int kWet = 8;
    static constexpr int kRectify = 9;
    static constexpr int kCurve = 10;
    static constexpr int kMix = 11;

    static constexpr int kCurvePoints = 101;

    explicit EffectDistortion(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
