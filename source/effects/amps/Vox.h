#pragma once

#include "effects/amps/GuitarAmp.h"

// The chiming top-boost combo: a gain stage into one triode with a sagging operating point, the tone
// stack after it, and a push-pull power stage without feedback.
class Vox : public GuitarAmp
{
public:
    Vox();
    void render(float* samples, int n) override;

protected:
    void computeCoefficients() override;
    void computeParameters() override;
    void clearState() override;

private:
    const float* tube;

    double cInput = 0, kInput = 0, cGain = 0, cFollow = 0, cSag = 0, kTube = 0;
    double toneHigh = 0, kTone = 0, kPower = 0, cLow = 0, cBias = 0;
    double alpha = 1, delta = 0, mu = 0, treble = 0, o = 0, lowWeight = 0, volume16 = 16;

    amps::LowPass f1, g1, m, rho;
    amps::Blocker blockInput, blockTube, blockTone, blockPower;
    amps::Sag sag;
    amps::PushPull pushPull;
    double lambda = 0, O = 0;
};
