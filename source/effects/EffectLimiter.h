#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>

// Peak limiter with a soft, a hard and a clipping stage and an optional levelling stage ("Maximize").
class EffectLimiter : public Effect
{
public:
    static constexpr int kRelease = 3;
    static constexpr int kMode = 4;
    static constexpr int kMaximize = 5;
    static constexpr int kDrive = 6;

    explicit EffectLimiter(Module* parent);

    // Values of "Mode".
    enum Mode
    {
        kSoft = 0,
        kHard = 1,
        kClip = 2
    };

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    // Gain reduction of the last sample (1 - d, or 1 - 2d in "Hard" mode), for a meter.
    float getGainReduction() const { return meter; }

    // The gain of the soft and the hard stage for an envelope value.
    static float softGain(float envelope);
    static float hardGain(float envelope);

protected:
    void renderAudio(Bus* bus, int n) override;
    bool renderSilence(Bus* bus, int n) override;

private:
    void retarget();

    double sampleRate = 44100.0;
    int mode = kSoft;
    bool maximize = false;
    float attack = 1.0f, release = 1.0f, levelling = 1.0f;
    // The levelling stage's drive term, gliding 3 % of the way per block.
    dsp::Glide drive;
    dsp::PhaseShiftPeak shift;
    float envelope = 0.0f;
    float levelPeak = 0.0f, level = 0.0f;
    float meter = 0.0f;
};
