#pragma once

#include "filters/Filter.h"

// Two one-pole stages with a resonant feedback loop through a saturator.
class FilterMS12 : public Filter
{
public:
    static constexpr int kCutoff = 3;
    static constexpr int kResonance = 4;
    static constexpr int kMode = 5;
    static constexpr int kTweak = 6;

    explicit FilterMS12(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
