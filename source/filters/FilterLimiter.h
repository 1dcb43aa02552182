/*
 * Declares the per-voice peak limiter; its row numbers 3 and 4 must name Attack and Release in
 * table order.
 */
#pragma once

#include "filters/Filter.h"

// Per-voice peak limiter.
class FilterLimiter : public Filter
{
public:
    static constexpr int kAttack = 3;
    static constexpr int kRelease = 4;

    explicit FilterLimiter(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
