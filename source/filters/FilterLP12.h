#pragma once

#include "Filter.h"

// Two-pole low-pass: a zero-delay-feedback state-variable filter per channel.
class FilterLP12 : public Filter
{
public:
    static constexpr int kCutoff = 3;
    static constexpr int kResonance = 4;

    explicit FilterLP12(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
