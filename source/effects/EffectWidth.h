#pragma once

#include "Effect.h"

// Haas widener: delays the right channel by up to 100 ms and trims its level.
class EffectWidth : public Effect
{
public:
    static constexpr int kDelay = 3;
    static constexpr int kTrim = 4;

    explicit EffectWidth(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
