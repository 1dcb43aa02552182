#pragma once

#include "Effect.h"

// Resonant filter: state-variable low-, band- and high-pass modes, a four-pole low-pass, and the
// allpass-pair modes "LP+" and "HP+".
class EffectFilter : public Effect
{
public:
    static constexpr int kMode = 3;
    static constexpr int kCutoff = 4;
    static constexpr int kResonance = 5;

    explicit EffectFilter(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
