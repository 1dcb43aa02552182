#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>

// Three-band drive and limiter: the bands are split like the crossover's, driven, held near full scale
// by their own limiters and summed again.
class EffectMultiband : public Effect
{
public:
    static constexpr int kLowDrive = 3;
    static constexpr int kMidDrive = 4;
    static constexpr int kHighDrive = 5;
    static constexpr int kLowOut = 6;
    static constexpr int kMidOut = 7;
    static constexpr int kHighOut = 8;
    static constexpr int kLowAttack = 9;
    static constexpr int kMidAttack = 10;
    static constexpr int kHighAttack = 11;
    static constexpr int kLowRelease = 12;
    static constexpr int kMidRelease = 13;
    static constexpr int kHighRelease = 14;
    static constexpr int kLowFreq = 15;
    static constexpr int kHighFreq = 16;
    static constexpr int kSlope = 17;
    static constexpr int kSoftKnee = 18;
    static constexpr int kOvershoot = 19;

    explicit EffectMultiband(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    // Gain reduction of each band (1 - its limiter gain), for a meter.
    float getGainReduction(int band) const { return band >= 0 && band < 3 ? meter[band] : 0.0f; }

protected:
    void renderAudio(Bus* bus, int n) override;
    bool renderSilence(Bus* bus, int n) override;

private:
    void retarget();
    void jumpToTargets();

    double sampleRate = 44100.0;
    int slope = dsp::CrossoverCoefficients::k6dB;
    dsp::Glide lowHz, highHz;
    dsp::CrossoverCoefficients coefficients;
    dsp::CrossoverChannel channel[2];

    struct Band
    {
        dsp::LinearGlide drive, output; // per-sample steps
        float attack = 1.0f, release = 1.0f;
        float gain = 1.0f; // the limiter's smoothed gain
    };
    Band band[3];
    float knee = 0.0f; // added to the band peaks
    float meter[3] = {};
};
