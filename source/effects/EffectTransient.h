#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>

// Attack shaper: positive "Attack" boosts onsets, negative softens them; "Hold" sets how long an
// onset counts as one.
class EffectTransient : public Effect
{
public:
    static constexpr int kAttack = 3;
    static constexpr int kHold = 4;

    explicit EffectTransient(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    // Envelopes start here after silence.
    static constexpr float kEnvelopeStart = 0.001f;

protected:
    void renderAudio(Bus* bus, int n) override;
    bool renderSilence(Bus* bus, int n) override;

private:
    void retarget();

    double sampleRate = 44100.0;
    // Detector high-pass (about 500 Hz) and the envelope coefficients.
    float detectorCoefficient = 0.0f, fastAttack = 0.0f, fastRelease = 0.0f, hold = 0.0f;
    // The exponent scale A = ("Attack" - 0.5) x 3.4539, glided over 1/60 s.
    dsp::LinearGlide amount;
    float lowPass = 0.0f, fast = kEnvelopeStart, slow = kEnvelopeStart;
};
