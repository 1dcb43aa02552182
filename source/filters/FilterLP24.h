#pragma once

#include "filters/Filter.h"

// Four-pole low-pass: the two-pole low-pass followed by two one-pole stages at the same cutoff.
class FilterLP24 : public Filter
{
public:
    static constexpr int kCutoff = 3;
    static constexpr int kResonance = 4;

    explicit FilterLP24(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
