#pragma once

#include "filters/Filter.h"

// Adds the voice's audio to an instrument output or an effect bus.
class FilterSend : public Filter
{
public:
    static constexpr int kOutput = 3;
    static constexpr int kSendLevel = 4;
    static constexpr int kScaling = 5;

    explicit FilterSend(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
