#pragma once

#include "filters/Filter.h"

// Four-stage saturating ladder run at twice the sample rate, with a low cut in its resonance path.
class FilterLadder : public Filter
{
public:
    static constexpr int kCutoff = 3;
    static constexpr int kResonance = 4;
    static constexpr int kResoLowCut = 5;
    static constexpr int kMode = 6;

    explicit FilterLadder(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
