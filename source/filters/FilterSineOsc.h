#pragma once

#include "Filter.h"

// Sine oscillator that adds to the voice or ring-modulates it (smooth or hard).
// Not built yet: until it is, the filter leaves the voice's audio as it is (the base class's init and
// render only keep its parameter block at rest).
class FilterSineOsc : public Filter
{
public:
    static constexpr int kTune = 3;
    static constexpr int kKeytrack = 4;
    static constexpr int kMix = 5;
    static constexpr int kRingMod = 6;

    explicit FilterSineOsc(Module* parent);
};
