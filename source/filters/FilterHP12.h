#pragma once

#include "Filter.h"

// Two-pole high-pass: the two-pole filter's high-pass output.
class FilterHP12 : public Filter
{
public:
    static constexpr int kCutoff = 3;
    static constexpr int kResonance = 4;

    explicit FilterHP12(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
