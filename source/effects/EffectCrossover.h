#pragma once

#include "Effect.h"

// Three-band splitter: the low band stays in this bus, the mid band goes to the next bus and the high
// band to the bus after it.
class EffectCrossover : public Effect
{
public:
    static constexpr int kLowFreq = 3;
    static constexpr int kHighFreq = 4;
    static constexpr int kSlope = 5;

    explicit EffectCrossover(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
