#pragma once

#include "Effect.h"

// Three-band drive and limiter: the bands are split like the crossover's, driven, held near full scale
// by their own limiters and summed again.
class EffectMultiband : public Effect
{
public:
    static constexpr int kLowDrive = 3;
    static constexpr int kMidDrive = 4;
    static constexpr int kHighDrive = 5;
    static constexpr int kLowOut = 6;
    static constexpr int kMidOut = 7;
    static constexpr int kHighOut = 8;
    static constexpr int kLowAttack = 9;
    static constexpr int kMidAttack = 10;
    static constexpr int kHighAttack = 11;
    static constexpr int kLowRelease = 12;
    static constexpr int kMidRelease = 13;
    static constexpr int kHighRelease = 14;
    static constexpr int kLowFreq = 15;
    static constexpr int kHighFreq = 16;
    static constexpr int kSlope = 17;
    static constexpr int kSoftKnee = 18;
    static constexpr int kOvershoot = 19;

    explicit EffectMultiband(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
