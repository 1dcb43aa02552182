/*
 * Declares the row numbers of one oscillator member of the filter family, and the init, render and
 * free hooks it overrides from Filter; its rows start at 3, after the rows every member shares.
 */
#pragma once

#include "filters/Filter.h"

// Four phase-modulating operators with polynomial or wavetable waves and feedback on operator 4.
class FilterFMOsc : public Filter
{
public:
    static constexpr int kTune = 3;
    static constexpr int kHfDamping = 4;
    static constexpr int kWavetable = 5;
    // Each operator's rows follow the same order: its own row, a ratio for operators 2 to 4, the
    // wave, the level, and a destination for operators 2 to 4; only operator 4 has a feedback row.
    static constexpr int kOp1 = 6;
    static constexpr int kOp1Wave = 7;
    static constexpr int kOp1Level = 8;
    static constexpr int kOp2 = 9;
    static constexpr int kOp2Ratio = 10;
    static constexpr int kOp2Wave = 11;
    static constexpr int kOp2Level = 12;
    static constexpr int kOp2Dest = 13;
    static constexpr int kOp3 = 14;
    static constexpr int kOp3Ratio = 15;
    static constexpr int kOp3Wave = 16;
    static constexpr int kOp3Level = 17;
    static constexpr int kOp3Dest = 18;
    static constexpr int kOp4 = 19;
    static constexpr int kOp4Ratio = 20;
    static constexpr int kOp4Wave = 21;
    static constexpr int kOp4Feedback = 22;
    static constexpr int kOp4Level = 23;
    static constexpr int kOp4Dest = 24;

    explicit FilterFMOsc(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
    void free(FilterState* state) override;
};
