#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>

// Rotating speaker: a crossover splits the mono sum into an amplitude-modulated bass rotor and a horn
// with amplitude and Doppler modulation, heard by two microphones "Mic Angle" apart. The accelerations
// are plain percentages, the rotor speeds normalized rates of 0.1..10 Hz.
class EffectRotary : public Effect
{
public:
    static constexpr int kSpeed = 3;
    static constexpr int kCrossover = 4;
    static constexpr int kBalance = 5;
    static constexpr int kMicAngle = 6;
    static constexpr int kBassAccel = 7;
    static constexpr int kBassSlow = 8;
    static constexpr int kBassFast = 9;
    static constexpr int kBassAmpMod = 10;
    static constexpr int kHornAccel = 11;
    static constexpr int kHornSlow = 12;
    static constexpr int kHornFast = 13;
    static constexpr int kHornAmpMod = 14;
    static constexpr int kHornFreqMod = 15;

    // Values of "Speed".
    enum Speed
    {
        kStop = 0,
        kSlow = 1,
        kFast = 2
    };

    explicit EffectRotary(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    // Rotor speed of a normalized rate row in rotations per second: 0.1 x 100^v.
    static double rotorHz(double v);
    // Current rotor speeds in rotations per second (they ramp towards the chosen "Speed").
    double bassHz() const;
    double hornHz() const;

    // P(x) = (1 - |x|) x: a sine-like curve over a rotation of -1..1, peaking at +-0.25.
    static float parabola(float x);

protected:
    void renderAudio(Bus* bus, int n) override;
    bool canRender() const override;
    // The rotor runs on for its tail after the input stops, whatever it sounds like.
    bool audibleTail(const Bus*, int) const override { return false; }

private:
    void design();
    void targetRates(double& bass, double& horn) const;

    float crossover = 0.0f; // state-variable coefficient k
    float bassBalance = 1.0f;
    float hornBalance = 1.0f;
    float micOffset = 0.5f;
    double bassAccel = 0;
    double hornAccel = 0;
    float bassAmpMod = 0.5f;
    float hornAmpMod = 0.5f;
    float hornCentre = 1.0f; // samples
    float hornDepth = 0.0f;  // samples

    double bassRate = 0; // phase units per sample (a rotation is 2)
    double hornRate = 0;
    double bassPhase = 0;
    double hornPhase = 0;
    float bassGain = 0.0f;
    float hornGain[2] = {0.0f, 0.0f};
    float low = 0.0f;  // F
    float band = 0.0f; // G
    dsp::DelayLine line;
    dsp::GlidingReadHead mic[2];
    float maxReadDelay = 0.0f;
};
