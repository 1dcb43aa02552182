#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>

// Three-band splitter: the low band stays in this bus, the mid band goes to the next bus and the high
// band to the bus after it (where such a bus does not exist, to the instrument's main output). At
// "6 dB/oct" the three bands add up to the input exactly.
class EffectCrossover : public Effect
{
public:
    static constexpr int kLowFreq = 3;
    static constexpr int kHighFreq = 4;
    static constexpr int kSlope = 5;

    explicit EffectCrossover(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    static constexpr double kTailSeconds = 0.25;

    // Corners of the "Low Freq" and "High Freq" rows, also used by the multiband dynamics.
    static double lowCornerHz(double v);
    static double highCornerHz(double v);

protected:
    void renderAudio(Bus* bus, int n) override;
    bool audibleTail(const Bus*, int) const override;

private:
    // Where band `step` (1 mid, 2 high) goes: the input of the bus `step` places after this one, else
    // the instrument's main output (at the render offset, with the instrument's gain).
    Bus* bandDestination(int step, int& offset, float& gain) const;
    static void sendBand(Bus* destination, int offset, float gain, float* const band[2], int n);

    double sampleRate = 44100.0;
    int slope = dsp::CrossoverCoefficients::k12dB;
    // Corners in Hz, gliding once per block.
    dsp::Glide lowHz, highHz;
    dsp::CrossoverCoefficients coefficients;
    dsp::CrossoverChannel channel[2];
    // Loudest band sample of the last block.
    float peak = 0.0f;
};
