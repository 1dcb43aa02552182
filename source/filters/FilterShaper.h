#pragma once

#include "filters/Filter.h"

// Waveshaper: drive into a 101-point transfer curve, a DC blocker, optional 2x oversampling.
class FilterShaper : public Filter
{
public:
    static constexpr int kDrive = 3;
    static constexpr int kCurve = 4;
    static constexpr int kOversample = 5;
    static constexpr int kCurvePoints = 101;

    explicit FilterShaper(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
