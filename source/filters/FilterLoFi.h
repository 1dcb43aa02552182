#pragma once

#include "filters/Filter.h"

// Per-voice sample-rate and bit-depth reduction with chaotic jitter and a slew limiter.
class FilterLoFi : public Filter
{
public:
    static constexpr int kSampleRate = 3;
    static constexpr int kJitter = 4;
    static constexpr int kKeytrack = 5;
    static constexpr int kBitDepth = 6;
    static constexpr int kBitBias = 7;
    static constexpr int kSlewRate = 8;

    explicit FilterLoFi(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
