#pragma once

#include "Filter.h"

// Band-limited analog-style oscillator: saw, pulse, triangle, sub square and noise from one phase.
// Not built yet: until it is, the filter leaves the voice's audio as it is (the base class's init and
// render only keep its parameter block at rest).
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

    explicit FilterAnalogOsc(Module* parent);
};
