#pragma once

#include "Effect.h"

// Sample-rate and bit-depth degrader with jitter, bias and slew limiting.
class EffectLoFi : public Effect
{
public:
    static constexpr int kSampleRate = 3;
    static constexpr int kJitter = 4;
    static constexpr int kMix = 5;
    static constexpr int kBitDepth = 6;
    static constexpr int kBitBias = 7;
    static constexpr int kSlewRate = 8;

    explicit EffectLoFi(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
