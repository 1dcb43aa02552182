#pragma once

#include "Filter.h"

// Plays a zone's sample as a control signal into the voice's event parameters.
// Not built yet: until it is, the filter leaves the voice's audio as it is (the base class's init and
// render only keep its parameter block at rest).
class FilterModWaveform : public Filter
{
public:
    static constexpr int kMapping = 3;
    static constexpr int kKey = 4;
    static constexpr int kKeytrack = 5;
    static constexpr int kTempoTrack = 6;
    static constexpr int kStartPos = 7;
    static constexpr int kSpeed = 8;

    explicit FilterModWaveform(Module* parent);
};
