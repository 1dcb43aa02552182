#pragma once

#include "filters/Filter.h"

// One-pole high-pass whose coefficient glides across each block.
class FilterHP6 : public Filter
{
public:
    static constexpr int kCutoff = 3;

    explicit FilterHP6(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
