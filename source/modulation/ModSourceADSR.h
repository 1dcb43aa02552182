#pragma once

#include "modulation/ModSource.h"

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

    // Input slots of the routings owned by the envelope ("Intensity|Rate", then its normalized rows).
    static constexpr int kInputAttack = 2;
    static constexpr int kInputHold = 3;
    static constexpr int kInputDecay = 4;
    static constexpr int kInputSustain = 5;
    static constexpr int kInputRelease = 6;

    explicit ModSourceADSR(Module* parent);

    const char* getInputNames() const override { return "Intensity|Rate"; }

protected:
    void buildShape(ModShape& out) const override;
};
