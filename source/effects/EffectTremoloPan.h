#pragma once

#include "effects/Effect.h"

#include "audio/DspHelpers.h"

#include <atomic>

// Tremolo and auto-pan with a shaped cycle (symmetry, attack and release segments with their own
// curves), free running or locked to the bar; a "Spread" of 180 deg makes it an auto-pan.
class EffectTremoloPan : public Effect
{
public:
    static constexpr int kRate = 3;
    static constexpr int kSync = 4;
    static constexpr int kDepth = 5;
    static constexpr int kSymmetry = 6;
    static constexpr int kAttack = 7;
    static constexpr int kAttackCurve = 8;
    static constexpr int kRelease = 9;
    static constexpr int kReleaseCurve = 10;
    static constexpr int kPhase = 11;
    static constexpr int kSpread = 12;

    // Values of "Sync".
    static constexpr int kHz = 0;
    static constexpr int kPerBeat = 1;

    static constexpr double kTailSeconds = 1.0;
    // The gains of a block are reached by a ramp of this many samples, then a one-pole of 4000 / fs.
    static constexpr float kRampSamples = 64.0f;
    static constexpr double kFollowerHz = 4000.0;

    explicit EffectTremoloPan(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    // Cycles per second ("Hz") or per beat ("per beat", rounded to a multiple of 1/24).
    double cycleRate() const;
    // The cycle's level (0..1) at phase p (0..1) for the current rows.
    float shape(double p) const;

protected:
    void renderAudio(Bus* bus, int n) override;

private:
    void design();

    double rate = 1.0;
    bool synced = true;
    float depth = 1.0f;
    double phaseOffset = 0;
    double spread = 0;
    double highEnd = 0.5;    // e
    double fallLength = 0.0; // R (1 - S)
    double lowEnd = 0.5;     // f
    float attackCurve[3] = {3, -3, 1};
    float releaseCurve[3] = {3, -3, 1};

    double phase = 0;
    float ramp[2] = {1.0f, 1.0f};
    float follower[2] = {1.0f, 1.0f};
};
