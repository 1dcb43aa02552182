#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>

// Phaser of two to eight first-order allpass sections per channel with feedback; "Spread" moves the
// two channels' centres apart.
class EffectPhaser : public Effect
{
public:
    static constexpr int kRate = 3;
    static constexpr int kDepth = 4;
    static constexpr int kFeedback = 5;
    static constexpr int kCenter = 6;
    static constexpr int kSpread = 7;
    static constexpr int kMix = 8;
    static constexpr int kPoles = 9;
    static constexpr int kInvertFeedback = 10;

    static constexpr int kMaxSections = 8;
    static constexpr double kTailSeconds = 1.0;
    // The lowest section coefficient (a centre far above the sample rate).
    static constexpr float kMinCoefficient = -0.99f;

    explicit EffectPhaser(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    // LFO rate in Hz: e^(4.6052 v - 2.3026) (0.1..10 Hz).
    static double rateHz(double v);
    // Section coefficient for a frequency x = f / fs: 1 + x (-6.1 + x (16 - 29 x)), at least -0.99.
    static float sectionCoefficient(double x);

protected:
    void renderAudio(Bus* bus, int n) override;

private:
    void design();

    double rate = 0;
    int sections = 4;
    float feedbackTarget = 0.0f;
    float mixTarget = 0.5f;
    dsp::Glide depth;      // sweep in natural-log units
    dsp::Glide centre[2];  // Hz

    double angle = 0;
    float coefficient[2] = {1.0f, 1.0f};
    float feedback = 0.0f;
    float mix = 0.5f;
    float lastOut[2] = {0.0f, 0.0f};
    dsp::AllpassSection1 chain[2][kMaxSections];
};
