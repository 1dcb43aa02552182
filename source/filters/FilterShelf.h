#pragma once

#include "filters/Filter.h"

// First-order tilt shelf: one gain at DC, another towards the Nyquist frequency.
class FilterShelf : public Filter
{
public:
    static constexpr int kFreq = 3;
    static constexpr int kLowGain = 4;
    static constexpr int kHighGain = 5;

    explicit FilterShelf(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
