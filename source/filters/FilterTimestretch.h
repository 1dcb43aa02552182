#pragma once

#include "Filter.h"
#include "FilterConfig.h"

// Installs a phase vocoder as the voice's sample reader, so the sample plays at a speed
// independent of its pitch (for instance locked to the host tempo).
// Not built yet: until it is, the filter leaves the voice's audio as it is (the base class's init and
// render only keep its parameter block at rest).
class FilterTimestretch : public Filter
{
public:
    static constexpr int kSpeed = 3;
    static constexpr int kKeytrack = 4;
    static constexpr int kTempoTrack = 5;
    static constexpr int kSmoothing = 6;
    static constexpr int kFormantShift = 7;
    static constexpr int kFormantTrack = 8;
    static constexpr int kEndDecay = 9;
    static constexpr int kEndDamping = 10;

    explicit FilterTimestretch(Module* parent);

    int getRequiredMemoryBufferBytes() const override { return kTimestretchScratchBytes; }
};
