#pragma once

#include "Filter.h"

// Plays a zone of another mapping inside the filter chain, optionally cut into grains.
// Not built yet: until it is, the filter leaves the voice's audio as it is (the base class's init and
// render only keep its parameter block at rest).
class FilterSampleOsc : public Filter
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
};
