#pragma once

#include "filters/Filter.h"

// State-variable filter morphing from low- to high-pass and from notch to peak, run at twice the
// sample rate.
class FilterStateVariable : public Filter
{
public:
    static constexpr int kCutoff = 3;
    static constexpr int kResonance = 4;
    static constexpr int kLowHigh = 5;
    static constexpr int kNotchPeak = 6;

    explicit FilterStateVariable(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
