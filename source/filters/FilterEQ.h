#pragma once

#include "filters/Filter.h"

// One peaking band with frequency, width and gain; coefficients follow only real changes.
class FilterEQ : public Filter
{
public:
    static constexpr int kFreq = 3;
    static constexpr int kWidth = 4;
    static constexpr int kGain = 5;

    explicit FilterEQ(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
