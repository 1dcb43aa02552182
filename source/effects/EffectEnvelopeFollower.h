#pragma once

#include "Effect.h"

// Turns the bus level into a modulation value: published as the bus's envelope-follower value for
// effect modulators and, when "Output CC" is set, as that instrument controller (0 shows "-").
class EffectEnvelopeFollower : public Effect
{
public:
    static constexpr int kMode = 3;
    static constexpr int kThresh = 4;
    static constexpr int kAttack = 5;
    static constexpr int kRelease = 6;
    static constexpr int kOutputCC = 7;

    explicit EffectEnvelopeFollower(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
