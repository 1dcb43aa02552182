#pragma once

#include "Effect.h"

// Tremolo and auto-pan with a shaped cycle (symmetry, attack and release segments with their own
// curves), free running or locked to the bar; a "Spread" of 180 deg makes it an auto-pan.
class EffectTremoloPan : public Effect
{
public:
    static constexpr int kRate = 3;
    static constexpr int kSync = 4;
    static constexpr int kDepth = 5;
    static constexpr int kSymmetry = 6;
    static constexpr int kAttack = 7;
    static constexpr int kAttackCurve = 8;
    static constexpr int kRelease = 9;
    static constexpr int kReleaseCurve = 10;
    static constexpr int kPhase = 11;
    static constexpr int kSpread = 12;

    explicit EffectTremoloPan(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
