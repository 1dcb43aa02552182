#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>

// Flanger whose read heads glide towards their target delay at a limited speed instead of jumping.
class EffectFlanger : public Effect
{
public:
    static constexpr int kRate = 3;
    static constexpr int kDepth = 4;
    static constexpr int kDelay = 5;
    static constexpr int kFeedback = 6;
    static constexpr int kPhase = 7;
    static constexpr int kMix = 8;

    // "Depth" and "Delay" span 0..25 ms (0.025 v^2 s).
    static constexpr double kMaxSweepSeconds = 0.025;
    static constexpr double kLineSeconds = 0.07;
    static constexpr double kTailSeconds = 0.14;
    static constexpr float kFeedbackScale = 0.95f;
    // The one-pole after the two reads overshoots on purpose: it restores the highs the averaging took.
    static constexpr float kLift = 1.33f;

    explicit EffectFlanger(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    // Where the left head aims at the end of the next block, in samples (for tests and displays).
    float targetDelay(int channel) const;

protected:
    void renderAudio(Bus* bus, int n) override;
    bool canRender() const override;

private:
    void design();

    double rate = 0;
    double sweepSeconds = 0;
    double baseSeconds = 0;
    double phaseOffset = 0;
    float feedbackTarget = 0.0f;
    float mixTarget = 0.5f;

    double lfo = -1.0; // triangle phase in -1..1
    float feedback = 0.0f;
    float mix = 0.5f;
    float flanged[2] = {0.0f, 0.0f};
    dsp::DelayLine line[2];
    dsp::GlidingReadHead head[2];
    float maxReadDelay = 0.0f;
};
