#pragma once

#include "effects/Effect.h"

#include "audio/DspHelpers.h"

#include <atomic>

// Algorithmic stereo reverb: pre-delay, input filters, two diffusers and four damped feedback lines,
// each closed by an allpass section.
class EffectReverb : public Effect
{
public:
    static constexpr int kTime = 3;
    static constexpr int kPreDelay = 4;
    static constexpr int kLowCut = 5;
    static constexpr int kHighCut = 6;
    static constexpr int kDamping = 7;
    static constexpr int kDry = 8;
    static constexpr int kWet = 9;
    static constexpr int kLowDamping = 10;
    static constexpr int kMix = 11;

    // The reverb's wet side carries this factor on top of the mix law.
    static constexpr float kWetFactor = 0.707f;
    // After the input stops the bus stays awake until the output has been inaudible this long.
    static constexpr double kTailSeconds = 0.25;

    explicit EffectReverb(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    // What "Time" v makes of the network: the feedback F, the diffusers' coefficient w and the line
    // allpasses' coefficient g.
    struct TimeLaw
    {
        float feedback;
        float diffusion;
        float lineCoefficient;
    };
    static TimeLaw timeLaw(double v);

protected:
    void renderAudio(Bus* bus, int n) override;
    bool canRender() const override;

private:
    static constexpr int kLines = 4;

    // Rows (as modulated) -> targets; jump makes every glide land at once.
    void design(bool jump);


    dsp::DelayLine preDelay;
    dsp::AllpassDelay diffuser1, diffuser2;
    dsp::AllpassDelay lines[kLines];
    dsp::OnePole lowCut, highCut;
    dsp::OnePole damping[kLines];
    dsp::OnePole lowDamping[2];
    float taps[kLines] = {}; // o1..o4: each line's latest output

    float lowCutCoefficient = 1.0f, highCutCoefficient = 1.0f;
    float dampingCoefficient = 1.0f, lowDampingCoefficient = 0.0f;
    dsp::SampleGlide preDelaySamples, feedback, diffusion, lineCoefficient, dry, wet;
    int lineMemory[kLines] = {};
};
