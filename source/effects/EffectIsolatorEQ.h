#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>

// Three-band isolator: each band from full level down to silent, with the band edges movable over the
// whole audio range. All bands at 100 % leave the magnitude response flat.
class EffectIsolatorEQ : public Effect
{
public:
    static constexpr int kLow = 3;
    static constexpr int kMid = 4;
    static constexpr int kHigh = 5;
    static constexpr int kLowFreq = 6;
    static constexpr int kHighFreq = 7;

    explicit EffectIsolatorEQ(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    static constexpr double kTailSeconds = 0.25;

protected:
    void renderAudio(Bus* bus, int n) override;

private:
    void retarget();
    void jumpToTargets();

    double sampleRate = 44100.0;
    // Band gains, in per-sample steps.
    dsp::LinearGlide low, mid, high;
    // Corners as fractions of the sample rate, gliding once per block.
    dsp::Glide lowRatio, highRatio;
    dsp::AllpassPairCoefficients lowPair, highPair;

    struct Channel
    {
        dsp::AllpassPair high, low;
        // The low pair's first branch, run on the high band so that it keeps step in phase with the
        // two lower bands (which pass through that branch): all three at full level then add up to an
        // allpass of the input.
        dsp::AllpassSection2 highPhase;
    };
    Channel channel[2];
};
