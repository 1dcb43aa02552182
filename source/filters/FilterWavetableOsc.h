#pragma once

#include "filters/Filter.h"

#include "state/MeterSource.h"

#include <atomic>
#include <cstdint>

class Wavetable;

// Plays one wave of a wavetable module's band-limited pyramid, optionally blending neighbours.
class FilterWavetableOsc : public Filter, public MeterSource
{
public:
    static constexpr int kTune = 3;
    static constexpr int kWavetable = 4;
    static constexpr int kWave = 5;
    static constexpr int kIndex = 6;
    static constexpr int kSmooth = 7;
    static constexpr int kRandomPhase = 8;
    static constexpr int kMix = 9;

    explicit FilterWavetableOsc(Module* parent);

    void setParameter(int index, ParamValue& value) override;
    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
    void free(FilterState* state) override;

    // The wavetable module the "Wavetable" row names in the instrument's list, or nullptr.
    Wavetable* findWavetable() const;

private:
    // Once per render block (whichever voice renders first): "Index" and the meter show the wave.
    void showWave(uint64_t sampleCounter, int wave, float fraction, int waves);

    std::atomic<uint64_t> shownAt{~0ull};
    std::atomic<int> playingVoices{0};
};
