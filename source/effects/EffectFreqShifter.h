#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>

// Single-sideband frequency shifter; the "Up/Down" and "Down/Up" modes shift the right channel the
// other way.
class EffectFreqShifter : public Effect
{
public:
    static constexpr int kMode = 3;
    static constexpr int kRange = 4;
    static constexpr int kDepth = 5;
    static constexpr int kFeedback = 6;
    static constexpr int kMix = 7;

    // Values of "Mode".
    enum Mode
    {
        kUp = 0,
        kDown = 1,
        kUpDown = 2,
        kDownUp = 3
    };

    static constexpr double kTailSeconds = 0.25;

    explicit EffectFreqShifter(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    // The shift of the left channel in Hz for the current rows (negative: down).
    double shiftHz() const;

protected:
    void renderAudio(Bus* bus, int n) override;

private:
    void design();

    // Targets of the per-sample glides.
    float stepTarget = 0.0f;
    float feedbackTarget = 0.0f;
    float mixTarget = 1.0f;
    bool rightInverted = false;

    float step = 0.0f;
    float feedback = 0.0f;
    float mix = 1.0f;
    dsp::QuadratureOscillator oscillator;
    dsp::QuadratureAllpassChains hilbert[2];
    float lastShifted[2] = {0.0f, 0.0f};
};
