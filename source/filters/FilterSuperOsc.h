#pragma once

#include "filters/Filter.h"

#include <atomic>

// A stack of up to seven detuned band-limited saws, each with a sub-octave square.
class FilterSuperOsc : public Filter
{
public:
    static constexpr int kOscillators = 3;
    static constexpr int kTune = 4;
    static constexpr int kDetune = 5;
    static constexpr int kMix = 6;
    static constexpr int kSub = 7;

    static constexpr int kMaxSaws = 7;

    explicit FilterSuperOsc(Module* parent);

    void setParameter(int index, ParamValue& value) override;
    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;

private:
    void chooseRatios();

    // Frequency factors between neighbouring saws, chosen by the saw count (all 1 until the count or
    // the detune is written).
    std::atomic<float> ratios[kMaxSaws - 1];
    // Phase of the first saw relative to the second, left by the last render call of any voice, so
    // that successive notes keep the relation between the first two saws.
    std::atomic<float> phaseOffset{0.0f};
};
