#pragma once

#include "Effect.h"

// Chorus of up to four modulated read heads on one delay line fed with the stereo sum.
class EffectChorus : public Effect
{
public:
    static constexpr int kRate = 3;
    static constexpr int kDepth = 4;
    static constexpr int kDelay = 5;
    static constexpr int kVoices = 6;
    static constexpr int kDry = 7;
    static constexpr int kWet = 8;
    static constexpr int kDamping = 9;
    static constexpr int kModulation = 10;
    static constexpr int kMix = 11;

    explicit EffectChorus(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
