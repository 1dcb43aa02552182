#pragma once

#include "ModSource.h"

// Attack-hold-decay-sustain-release envelope. Its sustain segment is the loop, so a voice that
// uses it as amplitude envelope ends when the release has run out.
class ModSourceADSR : public ModSource
{
public:
    static constexpr int kAttack = 3;
    static constexpr int kAttackCurve = 4;
    static constexpr int kHold = 5;
    static constexpr int kDecay = 6;
    static constexpr int kDecayCurve = 7;
    static constexpr int kSustain = 8;
    static constexpr int kRelease = 9;

    explicit ModSourceADSR(Module* parent);

    const char* getInputNames() const override { return "Intensity|Rate"; }
};
