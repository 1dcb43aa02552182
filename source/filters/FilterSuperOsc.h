#pragma once

#include "Filter.h"

// A stack of up to seven detuned band-limited saws, each with a sub-octave square.
// Not built yet: until it is, the filter leaves the voice's audio as it is (the base class's init and
// render only keep its parameter block at rest).
class FilterSuperOsc : public Filter
{
public:
    static constexpr int kOscillators = 3;
    static constexpr int kTune = 4;
    static constexpr int kDetune = 5;
    static constexpr int kMix = 6;
    static constexpr int kSub = 7;

    explicit FilterSuperOsc(Module* parent);
};
