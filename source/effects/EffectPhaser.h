#pragma once

#include "Effect.h"

// Phaser of two to eight first-order allpass sections per channel with feedback; "Spread" moves the
// two channels' centres apart.
class EffectPhaser : public Effect
{
public:
    static constexpr int kRate = 3;
    static constexpr int kDepth = 4;
    static constexpr int kFeedback = 5;
    static constexpr int kCenter = 6;
    static constexpr int kSpread = 7;
    static constexpr int kMix = 8;
    static constexpr int kPoles = 9;
    static constexpr int kInvertFeedback = 10;

    explicit EffectPhaser(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
