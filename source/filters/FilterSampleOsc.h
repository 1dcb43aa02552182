/*
 * Declares the sample oscillator, whose row constants name its table rows from 3 on. init finds
 * the zone and sample, render plays and mixes them, and free releases the player. As a meter
 * source, it reports the playback position.
 */
#pragma once

#include "filters/Filter.h"

#include "state/MeterSource.h"

#include <atomic>
#include <cstdint>

// Plays a zone of another mapping inside the filter chain, optionally cut into grains.
class FilterSampleOsc : public Filter, public MeterSource
{
public:
    static constexpr int kMapping = 3;
    static constexpr int kKeyShift = 4;
    static constexpr int kTune = 5;
    static constexpr int kKeytrack = 6;
    static constexpr int kSamplePos = 7;
    static constexpr int kMix = 8;
    static constexpr int kGrainMode = 9;
    static constexpr int kGrainSize = 10;
    static constexpr int kSampleSpeed = 11;
    static constexpr int kTempoTrack = 12;
    static constexpr int kRandomPitch = 13;

    explicit FilterSampleOsc(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
    void free(FilterState* state) override;

private:
    // It starts at all ones, so the first metered render writes; later renders write only when the
    // context's sample counter has changed.
    std::atomic<uint64_t> shownAt{~0ull};
};
