#pragma once

#include "filters/Filter.h"

// Gain stage: a cubic level with a multiplying modulation slot, and an optional phase inversion.
class FilterGain : public Filter
{
public:
    static constexpr int kLevel = 3;
    static constexpr int kInvertPhase = 4;

    explicit FilterGain(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
