#pragma once

#include "Filter.h"

// Plays one wave of a wavetable module's band-limited pyramid, optionally blending neighbours.
// Not built yet: until it is, the filter leaves the voice's audio as it is (the base class's init and
// render only keep its parameter block at rest).
class FilterWavetableOsc : public Filter
{
public:
    static constexpr int kTune = 3;
    static constexpr int kWavetable = 4;
    static constexpr int kWave = 5;
    static constexpr int kIndex = 6;
    static constexpr int kSmooth = 7;
    static constexpr int kRandomPhase = 8;
    static constexpr int kMix = 9;

    explicit FilterWavetableOsc(Module* parent);
};
