#pragma once

#include "effects/Effect.h"

#include <atomic>

// Turns the bus level into a modulation value: published as the bus's envelope-follower value for
// effect modulators and, when "Output CC" is set, as that instrument controller (0 shows "-").
class EffectEnvelopeFollower : public Effect
{
public:
    static constexpr int kMode = 3;
    static constexpr int kThresh = 4;
    static constexpr int kAttack = 5;
    static constexpr int kRelease = 6;
    static constexpr int kOutputCC = 7;

    explicit EffectEnvelopeFollower(Module* parent);

    // Values of "Mode".
    enum Mode
    {
        kLin = 0,
        kLog = 1,
        kGate = 2
    };

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    float getValue() const { return value; }

    // The level "Thresh" stands for: v^3 (its cubic dB scale up to 0 dB), at least -100 dB.
    static constexpr double kMinThreshold = 0.00001;
    // "Log" needs ln(threshold) below 0: a threshold at 0 dB is taken as this.
    static constexpr double kMaxLogThreshold = 0.999;
    // A silent input lets the value decay until it is at or below this.
    static constexpr float kIdleValue = 0.001f;

protected:
    void renderAudio(Bus* bus, int n) override;

private:
    void retarget();
    void publish();

    double sampleRate = 44100.0;
    int mode = kLin;
    double thresholdInverse = 1.0; // 1 / threshold
    double logScale = 1.0;         // -1 / ln(threshold)
    double threshold = 1.0;
    double attackTime = 1.0, releaseTime = 1.0; // seconds
    float value = 0.0f;
};
