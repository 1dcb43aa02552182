#pragma once

#include "Effect.h"

// Equaliser: a low and a high shelf with contour dips, two peaking bands (type "II" narrows them
// with boost) and an output gain.
class EffectEQ : public Effect
{
public:
    static constexpr int kLowGain = 3;
    static constexpr int kLowFreq = 4;
    static constexpr int kMid1Gain = 5;
    static constexpr int kMid1Freq = 6;
    static constexpr int kMid1Width = 7;
    static constexpr int kMid2Gain = 8;
    static constexpr int kMid2Freq = 9;
    static constexpr int kMid2Width = 10;
    static constexpr int kHighGain = 11;
    static constexpr int kHighFreq = 12;
    static constexpr int kOutput = 13;
    static constexpr int kLowContour = 14;
    static constexpr int kHighContour = 15;
    static constexpr int kType = 16;

    explicit EffectEQ(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
