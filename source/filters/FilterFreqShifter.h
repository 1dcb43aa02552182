/*
 * Declares the frequency shifter's row numbers, which the implementation's table checks by name
 * and order, and the init and render hooks it overrides from Filter.
 */
#pragma once

#include "filters/Filter.h"

// Per-voice single-sideband frequency shifter that can follow the voice's pitch.
class FilterFreqShifter : public Filter
{
public:
    static constexpr int kMode = 3;
    static constexpr int kRange = 4;
    static constexpr int kKeytrack = 5;
    static constexpr int kDepth = 6;
    static constexpr int kFeedback = 7;
    static constexpr int kMix = 8;

    explicit FilterFreqShifter(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
