#pragma once

#include "Effect.h"

// Octave-down generator: the low band below "Max Freq" is flipped in sign at every second cycle and
// filtered by "Tone" into a sub signal added to both channels.
class EffectSubBass : public Effect
{
public:
    static constexpr int kMaxFreq = 3;
    static constexpr int kTone = 4;
    static constexpr int kDry = 5;
    static constexpr int kWet = 6;
    static constexpr int kMix = 7;

    explicit EffectSubBass(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
