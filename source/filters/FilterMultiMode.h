#pragma once

#include "filters/Filter.h"

// Two-pole filter extended by two one-pole stages, with an optional limiter on its resonant peak.
class FilterMultiMode : public Filter
{
public:
    static constexpr int kCutoff = 3;
    static constexpr int kResonance = 4;
    static constexpr int kMode = 5;
    static constexpr int kPeakLimit = 6;

    explicit FilterMultiMode(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
