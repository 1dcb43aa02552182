#pragma once

#include "Filter.h"

// Two-pole band-pass: the two-pole filter's band output (gain 1 / damping at the cutoff).
class FilterBP6 : public Filter
{
public:
    static constexpr int kCutoff = 3;
    static constexpr int kResonance = 4;

    explicit FilterBP6(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
