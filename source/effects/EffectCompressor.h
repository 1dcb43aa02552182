#pragma once

#include "Effect.h"

// Power-law compressor with a soft knee; the ratio row runs 1:1..20:1 on a squared scale.
class EffectCompressor : public Effect
{
public:
    static constexpr int kThreshold = 3;
    static constexpr int kRatio = 4;
    static constexpr int kSoftKnee = 5;
    static constexpr int kSlam = 6;
    static constexpr int kAttack = 7;
    static constexpr int kRelease = 8;
    static constexpr int kOutput = 9;

    explicit EffectCompressor(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
