#pragma once

#include "Effect.h"

// Rotating speaker: a crossover splits the mono sum into an amplitude-modulated bass rotor and a horn
// with amplitude and Doppler modulation, heard by two microphones "Mic Angle" apart. The accelerations
// are plain percentages, the rotor speeds normalized rates of 0.1..10 Hz.
class EffectRotary : public Effect
{
public:
    static constexpr int kSpeed = 3;
    static constexpr int kCrossover = 4;
    static constexpr int kBalance = 5;
    static constexpr int kMicAngle = 6;
    static constexpr int kBassAccel = 7;
    static constexpr int kBassSlow = 8;
    static constexpr int kBassFast = 9;
    static constexpr int kBassAmpMod = 10;
    static constexpr int kHornAccel = 11;
    static constexpr int kHornSlow = 12;
    static constexpr int kHornFast = 13;
    static constexpr int kHornAmpMod = 14;
    static constexpr int kHornFreqMod = 15;

    explicit EffectRotary(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
