#pragma once

#include "filters/Filter.h"

#include <atomic>
#include <cstdint>

// Band-limited analog-style oscillator: saw, pulse, triangle, sub square and noise from one phase.
class FilterAnalogOsc : public Filter
{
public:
    static constexpr int kTune = 3;
    static constexpr int kSaw = 4;
    static constexpr int kPulse = 5;
    static constexpr int kPulseWidth = 6;
    static constexpr int kMinWidth = 7;
    static constexpr int kTriangle = 8;
    static constexpr int kSub = 9;
    static constexpr int kNoise = 10;
    static constexpr int kDcBlocking = 11;
    static constexpr int kPhaseMode = 12;

    enum PhaseMode
    {
        kPhaseReset = 0,
        kPhaseFree = 1,
        kPhaseRandom = 2
    };

    explicit FilterAnalogOsc(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
    void free(FilterState* state) override;

private:
    // "Free" phase mode: the phase (0..2, the sub's octave included) of the last voice that ended, and
    // the sample counter when it ended. Audio thread only; atomics because voices of several groups may
    // share the module's settings.
    std::atomic<double> savedPhase{-1.0};
    std::atomic<uint64_t> savedAt{0};
};
