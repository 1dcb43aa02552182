#pragma once

#include "filters/Filter.h"

// One-pole low-pass whose coefficient glides across each block.
class FilterLP6 : public Filter
{
public:
    static constexpr int kCutoff = 3;

    explicit FilterLP6(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
