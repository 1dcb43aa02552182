#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>

// Power-law compressor with a soft knee; the ratio row runs 1:1..20:1 on a squared scale.
class EffectCompressor : public Effect
{
public:
    static constexpr int kThreshold = 3;
    static constexpr int kRatio = 4;
    static constexpr int kSoftKnee = 5;
    static constexpr int kSlam = 6;
    static constexpr int kAttack = 7;
    static constexpr int kRelease = 8;
    static constexpr int kOutput = 9;

    explicit EffectCompressor(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    // Gain reduction of the last sample (1 - the power-law factor), for a meter.
    float getGainReduction() const { return meter; }

protected:
    void renderAudio(Bus* bus, int n) override;
    bool renderSilence(Bus* bus, int n) override;

private:
    void retarget();
    void jumpToTargets();

    double sampleRate = 44100.0;
    float attack = 1.0f, release = 1.0f;
    // Glided over 1/60 s: inverse threshold, knee, exponent, make-up.
    dsp::LinearGlide threshold, knee, exponent, makeup;
    float envelope = 0.0f;
    float meter = 0.0f;
};
