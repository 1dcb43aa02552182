#pragma once

#include "filters/Filter.h"

// Sine oscillator that adds to the voice or ring-modulates it (smooth or hard).
class FilterSineOsc : public Filter
{
public:
    static constexpr int kTune = 3;
    static constexpr int kKeytrack = 4;
    static constexpr int kMix = 5;
    static constexpr int kRingMod = 6;

    explicit FilterSineOsc(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
