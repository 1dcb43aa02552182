#pragma once

#include "Effect.h"

// Adds sample-and-hold noise and a hum to the signal. "Noise" holds eight noise levels in percent,
// the first for every hold and the others for ever rarer bursts; a new effect starts with the first at
// 50 % and the others silent. "Buzz" is kept with the settings but does not change the sound.
class EffectGrunge : public Effect
{
public:
    static constexpr int kBandwidth = 3;
    static constexpr int kNoise = 4;
    static constexpr int kHum = 5;
    static constexpr int kFrequency = 6;
    static constexpr int kHarmonics = 7;
    static constexpr int kBuzz = 8;
    static constexpr int kModulate = 9;
    static constexpr int kDry = 10;

    static constexpr int kNoiseLevels = 8;

    explicit EffectGrunge(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};
