#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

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

    // Seconds the effect rings on once its noise floor has died away after the input stopped.
    static constexpr float kTailSeconds = 0.25f;

    explicit EffectGrunge(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void setParameter(int index, ParamValue& value) override;
    void initAudio(Context* context) override;

    // Recomputes the hold rate from "Bandwidth".
    void setRate();

protected:
    void renderAudio(Bus* bus, int n) override;
    bool ringing() const override;

private:
    void setNoise();
    void setHum();
    float sampleRate() const;

    float holdRate = 1.0f;
    float humIncrement = 0.0f;
    float harmonics = 0.0f; // h = 2 "Harmonics" - 1
    float modulate = 0.0f;
    float noise[kNoiseLevels] = {}; // (N[k] / 100)^2
    dsp::SampleGlide hum;
    dsp::SampleGlide dry;

    // Hum oscillator: phase and the previous wave value.
    float humPhase = 0.0f;
    float wave = 0.0f;
    // Noise noiseFloor and holds.
    float noiseFloor = 0.0f;
    float holdPhase = 0.0f;
    float noiseLeft = 0.0f;
    float heldLeft = 0.0f, heldRight = 0.0f;
    dsp::Random random{0x96a3e5d1u};
};
