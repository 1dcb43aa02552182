#pragma once

#include "effects/amps/GuitarAmp.h"

// The American combo: a bright input, the tone stack before the gain stage, one triode stage with a
// sagging operating point read twice (the second read a harder drive of the same curve), and a
// push-pull power stage with feedback. No blocker after the power stage.
class Fender : public GuitarAmp
{
public:
    Fender();
    void render(float* samples, int n) override;

protected:
    void computeCoefficients() override;
    void computeParameters() override;
    void clearState() override;

private:
    const float* tube;

    double cInput = 0, kInput = 0, toneHigh = 0, toneLow = 0;
    double cGain = 0, cFollow = 0, cSag = 0, kTube = 0, cSecond = 0, kSecond = 0;
    double kPowerDc = 0, cPowerFollow = 0, kPower = 0, cBias = 0;
    double u = 1, phi = 0, eta = 0, lambda = 0, volume2 = 1;

    amps::LowPass i1, m, n1, p1;
    amps::Blocker blockInput, blockTube, blockSecond, blockPower;
    amps::Sag sag;
    amps::PushPull pushPull;
    double J = 0, V = 0, zPrevious = 0, X = 0, yPrevious = 0;
};
