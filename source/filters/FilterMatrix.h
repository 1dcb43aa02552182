#pragma once

#include "filters/Filter.h"

// 2 x 2 matrix on the first two channels (mix, pan, mid-side, sum and difference).
class FilterMatrix : public Filter
{
public:
    static constexpr int kMode = 3;
    static constexpr int kLeft = 4;
    static constexpr int kRight = 5;

    explicit FilterMatrix(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
