#pragma once

#include "Effect.h"

// Peak limiter with a soft, a hard and a clipping stage and an optional levelling stage ("Maximize").
class EffectLimiter : public Effect
{
public:
    static constexpr int kRelease = 3;
    static constexpr int kMode = 4;
    static constexpr int kMaximize = 5;
    static constexpr int kDrive = 6;

    explicit EffectLimiter(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
