#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>

// Mix-bus compressor: a detector with optional high-band emphasis and phase-shifted copies, a gain
// computer with "Slam" beyond infinite ratio, make-up gain, parallel mix, and a sidechain that may key
// from the next bus's input.
class EffectBusCompressor : public Effect
{
public:
    static constexpr int kDetectorLF = 3;
    static constexpr int kDetectorHF = 4;
    static constexpr int kDetectorAtt = 5;
    static constexpr int kDetectorRel = 6;
    static constexpr int kDetectorMode = 7;
    static constexpr int kThreshold = 8;
    static constexpr int kRatio = 9;
    static constexpr int kSlam = 10;
    static constexpr int kAttack = 11;
    static constexpr int kRelease = 12;
    static constexpr int kOutput = 13;
    static constexpr int kParallelMix = 14;
    static constexpr int kSidechain = 15;

    // Values of "Detector Mode".
    enum DetectorMode
    {
        kPunch = 0,
        kFast = 1,
        kSmooth = 2
    };

    explicit EffectBusCompressor(Module* parent);
    ~EffectBusCompressor() override;

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void setParameter(int index, ParamValue& value) override;
    void initAudio(Context* context) override;

    // Gain reduction of the last sample (1 - gain factor before make-up and parallel mix), for a meter.
    float getGainReduction() const { return meter; }
    // The gain state in natural-log units above the threshold.
    float getGainState() const { return gainState; }

protected:
    void renderAudio(Bus* bus, int n) override;
    bool renderSilence(Bus* bus, int n) override;

private:
    void retarget();
    void jumpToTargets();
    // Keeps the owning bus's count of sidechain users in step with "Sidechain" (message thread).
    void updateSidechainUser();

    double sampleRate = 44100.0;

    // Derived state.
    bool emphasis = false;
    float lowCut = 0.0f, highSmooth = 0.0f, highAmount = 0.0f;
    float detectorAttack = 1.0f, detectorRelease = 1.0f, attack = 1.0f, release = 1.0f;
    int mode = kFast;
    // Glided over 1/60 s: inverse threshold, slope -(ratio + slam), make-up, parallel mix.
    dsp::LinearGlide threshold, slope, makeup, mix;

    // Detector and gain states.
    float emphasisSmooth[2] = {}, emphasisCut[2] = {};
    dsp::PhaseShiftPeak shift;
    float envelope = 0.0f;
    float gainState = 0.0f;
    float meter = 0.0f;

    EffectBus* countedBus = nullptr;
};
