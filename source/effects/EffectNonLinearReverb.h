#pragma once

#include "effects/Effect.h"

#include "audio/DspHelpers.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Gated reverb: a dense burst of equally loud echoes that stops dead after "Time". Four comb sums run
// over one integer line; each adds a copy of the input every L_i samples and takes away the copy that
// has aged past the gate, so that the sums return exactly to zero once the input has passed.
class EffectNonLinearReverb : public Effect
{
public:
    static constexpr int kTime = 3;
    static constexpr int kLowCut = 4;
    static constexpr int kHighCut = 5;
    static constexpr int kDry = 6;
    static constexpr int kWet = 7;
    static constexpr int kMix = 8;

    static constexpr int kCombs = 4;
    // Comb spacings in samples up to 64 kHz (doubled up to 128 kHz, four times above).
    static constexpr int kSpacings[kCombs] = {959, 1131, 1271, 1477};
    // Line memory and tail, in seconds.
    static constexpr double kLineSeconds = 0.7;
    // The shortest gate.
    static constexpr double kMinGateSeconds = 0.035;
    // The input as an integer: one unit is 2^-24.
    static constexpr double kScale = 16777216.0;
    // Output gain of the sum of the four taps, per unit of the input scale.
    static constexpr double kOutputGain = 0.176;

    explicit EffectNonLinearReverb(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void setParameter(int index, ParamValue& value) override;
    void initAudio(Context* context) override;

    // Spacing multiplier of a sample rate (1, 2 or 4).
    static int spacingScale(double sampleRate);
    // The gate length u in samples for "Time" v.
    static int gateSamples(double v, double sampleRate);
    // Copies per comb: floor(u / L_i).
    int copies(int comb) const { return combCopies[comb]; }

protected:
    void renderAudio(Bus* bus, int n) override;
    bool canRender() const override;
    bool ringing() const override;

private:
    // The four sums over the input F: y_i[n] = F[n] + y_i[n - L_i] - F[n - K_i L_i].
    struct Frame
    {
        uint32_t input;
        uint32_t sums[kCombs];
    };
    enum class Phase
    {
        Running,  // the burst runs with the current taps
        FadingOut, // "Time" changed: the wet signal fades out first
        Clearing  // the line is being cleared while only the dry signal sounds
    };

    void setTaps();
    void setFreqs();
    void designGains(bool jump);

    std::atomic<bool> timeChanged{true};
    Phase phase = Phase::Running;

    dsp::AllpassDelay diffuser1, diffuser2;
    dsp::OnePole lowCut, highCut;
    float lowCutCoefficient = 1.0f, highCutCoefficient = 1.0f;

    std::unique_ptr<Frame[]> line;
    int lineSize = 0; // a power of two
    int lineMask = 0;
    int position = 0;
    int clearedUpTo = 0;
    // Nothing has been written since the line was last cleared.
    bool lineClear = true;

    int spacing[kCombs] = {};
    int combCopies[kCombs] = {};
    int leftTap[kCombs] = {};
    int rightTap[kCombs] = {};

    dsp::SampleGlide inputScale, dry, wet;
    float wetRowTarget = 0.0f;
};
