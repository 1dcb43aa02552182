#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>

// The processing of the resonant filter effect, shared by every type with its three rows ("Mode",
// "Cutoff", "Resonance" at rows 3..5): state-variable low-, band- and high-pass modes, a four-pole
// low-pass, and the allpass-pair modes "LP+" and "HP+".
class ResonantFilterEffect : public Effect
{
public:
    static constexpr int kModeRow = 3;
    static constexpr int kCutoffRow = 4;
    static constexpr int kResonanceRow = 5;

    // Values of "Mode".
    enum Mode
    {
        kLP12 = 0,
        kLP24 = 1,
        kLPPlus = 2,
        kBP6 = 3,
        kHP12 = 4,
        kHPPlus = 5
    };

    // Tail after the input falls silent, in seconds.
    static constexpr double kTailSeconds = 0.25;
    // The cutoff is held at or below this fraction of the sample rate.
    static constexpr double kMaxRatio = 0.49;

    void initAudio(Context* context) override;

protected:
    void renderAudio(Bus* bus, int n) override;
    // Binds the type's table (which must have the three rows at rows 3..5).
    ResonantFilterEffect(Module* parent, const Param* table);

private:
    static bool usesAllpassPair(int mode) { return mode == kLPPlus || mode == kHPPlus; }
    void retarget();
    void resetStates();

    double sampleRate = 44100.0;
    int mode = kLP12;
    // Cutoff as a fraction of the sample rate and the damping k = 1.95 (1 - resonance)^2 + 0.05, both
    // gliding once per block.
    dsp::Glide ratio, damping;

    struct Channel
    {
        dsp::ZdfSvf svf;
        float o1 = 0.0f, o2 = 0.0f; // the four-pole mode's one-pole stages
        dsp::AllpassPair pair;
    };
    Channel channel[2];
};

// Resonant filter.
class EffectFilter : public ResonantFilterEffect
{
public:
    static constexpr int kMode = 3;
    static constexpr int kCutoff = 4;
    static constexpr int kResonance = 5;

    explicit EffectFilter(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
