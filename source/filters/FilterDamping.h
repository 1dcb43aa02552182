#pragma once

#include "filters/Filter.h"

// Low-pass with a variable slope: four one-pole stages blended in by the damping amount.
class FilterDamping : public Filter
{
public:
    static constexpr int kCutoff = 3;
    static constexpr int kDamping = 4;

    explicit FilterDamping(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
