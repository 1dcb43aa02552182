#pragma once

#include "Effect.h"

// Attack shaper: positive "Attack" boosts onsets, negative softens them; "Hold" sets how long an
// onset counts as one.
class EffectTransient : public Effect
{
public:
    static constexpr int kAttack = 3;
    static constexpr int kHold = 4;

    explicit EffectTransient(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
