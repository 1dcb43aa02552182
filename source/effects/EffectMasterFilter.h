#pragma once

#include "Effect.h"

// One "Cutoff" control sweeps a resonant low-pass over its left half and a resonant high-pass over its
// right half (out of circuit at the centre), followed by a low and a high boost.
class EffectMasterFilter : public Effect
{
public:
    static constexpr int kCutoff = 3;
    static constexpr int kLowReso = 4;
    static constexpr int kLowResoTrack = 5;
    static constexpr int kHighReso = 6;
    static constexpr int kHighResoTrack = 7;
    static constexpr int kLowBoost = 8;
    static constexpr int kLowFreq = 9;
    static constexpr int kHighBoost = 10;
    static constexpr int kHighFreq = 11;

    explicit EffectMasterFilter(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
