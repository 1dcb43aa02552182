#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>

// One "Cutoff" control sweeps a resonant low-pass over its left half and a resonant high-pass over its
// right half (out of circuit at the centre), followed by a low and a high boost.
class EffectMasterFilter : public Effect
{
public:
    static constexpr int kCutoff = 3;
    static constexpr int kLowReso = 4;
    static constexpr int kLowResoTrack = 5;
    static constexpr int kHighReso = 6;
    static constexpr int kHighResoTrack = 7;
    static constexpr int kLowBoost = 8;
    static constexpr int kLowFreq = 9;
    static constexpr int kHighBoost = 10;
    static constexpr int kHighFreq = 11;

    explicit EffectMasterFilter(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    // Derived values of "Cutoff" (side, presence, cutoff angle, resonance, detune) and of the boosts.
    void setCutoff();
    void setLowFreq();
    void setHighFreq();

    static constexpr double kTailSeconds = 0.5;
    // The high boost's corner is held at or below a quarter of the sample rate (b = 2 f / fs <= 0.5),
    // where its one-pole stages stay stable.
    static constexpr double kMaxHighBoostB = 0.5;

protected:
    void renderAudio(Bus* bus, int n) override;

private:
    void jumpToTargets();
    void resetStates();

    double sampleRate = 44100.0;

    // Targets.
    bool highSide = false;
    float detune = 0.975f; // right-channel factor on the second integrator
    // Presence m, boost amounts: per-sample steps. Angle pi fc / fs and damping: per-block glides.
    dsp::LinearGlide presence, lowBoost, highBoost;
    float presenceTarget = 0.0f;
    dsp::Glide angle, damping;
    float cL = 0.0f, c1 = 0.0f, c2 = 0.0f;

    struct Channel
    {
        float s1 = 0, s2 = 0;          // state-variable filter
        float prev = 0;                // previous filter output
        float l1 = 0, l2 = 0, h1 = 0, h2 = 0; // boosts
    };
    Channel channel[2];
};
