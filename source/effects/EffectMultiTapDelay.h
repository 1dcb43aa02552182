#pragma once

#include "effects/Effect.h"

#include "audio/DspHelpers.h"

#include <atomic>

// Stereo echo whose repeats are smeared by a chain of eight allpass stages per channel, so that each
// echo becomes a cluster of taps; "Cross" moves repeats between the channels.
class EffectMultiTapDelay : public Effect
{
public:
    static constexpr int kTime = 3;
    static constexpr int kSync = 4;
    static constexpr int kFeedback = 5;
    static constexpr int kCross = 6;
    static constexpr int kBlur = 7;
    static constexpr int kLowCut = 8;
    static constexpr int kHighCut = 9;
    static constexpr int kDry = 10;
    static constexpr int kWet = 11;
    static constexpr int kMix = 12;
    static constexpr int kBlur1 = 13;
    static constexpr int kBlur2 = 14;
    static constexpr int kRatio = 15;

    static constexpr int kStages = 8;
    // Seconds of echo memory; also the tail after the input stops.
    static constexpr double kMemorySeconds = 4.0;
    static constexpr double kMinDelay = 10.0;
    // The longest blur stage of the left channel, in seconds.
    static constexpr double kBlurSeconds = 0.05;
    // The right channel's first two stages are these parts of the left ones.
    static constexpr double kRightStage0 = 0.9317;
    static constexpr double kRightStage1 = 1.0733069;
    // As for the plain delay: a loop that loses nothing would never let its bus sleep.
    static constexpr float kMaxFeedback = 0.99f;

    explicit EffectMultiTapDelay(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void setParameter(int index, ParamValue& value) override;
    void initAudio(Context* context) override;

    // The echo delay w in samples for the current rows, tempo and sample rate.
    double delayTime() const;
    // The blur stage lengths (left channel, then right) for the current rows.
    void stageLengths(int left[kStages], int right[kStages]) const;

protected:
    void renderAudio(Bus* bus, int n) override;
    bool canRender() const override;

private:
    void design(bool jump);
    void setStages();

    std::atomic<bool> stagesDirty{true};
    dsp::DelayLine lines[2];
    dsp::AllpassDelay stages[2][kStages];
    float stageGains[kStages] = {};
    bool blurOff = false;

    dsp::OnePole lowCut[2], highCut[2];
    float lowCutCoefficient = 0.0f, highCutCoefficient = 1.0f;
    bool highCutOn = true;

    double wantedDelay = kMinDelay;
    double blockDelay = kMinDelay;
    double currentDelay = kMinDelay;
    double designedTempo = 0;
    dsp::SampleGlide feedback, cross, dry, wet;
};
