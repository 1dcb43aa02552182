#pragma once

#include "Effect.h"

// Impulse-response reverb over one of the instrument's samples, with pre-delay, input width, a
// bandwidth limit ("Quality") and a decay envelope applied to the impulse. "Impulse" names the
// candidate samples and "Select Impulse" picks one; "Mode" reports the impulse's channel layout and
// reads "Calculating..." while the impulse is being prepared. Changing "Impulse" re-initialises the
// instrument's audio state, so the row is structural.
class EffectConvolution : public Effect
{
public:
    static constexpr int kImpulse = 3;
    static constexpr int kMode = 4;
    static constexpr int kQuality = 5;
    static constexpr int kInputWidth = 6;
    static constexpr int kPreDelay = 7;
    static constexpr int kDry = 8;
    static constexpr int kWet = 9;
    static constexpr int kDecay = 10;
    static constexpr int kSelectImpulse = 11;
    static constexpr int kMix = 12;

    explicit EffectConvolution(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
