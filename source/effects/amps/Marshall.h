#pragma once

#include "effects/amps/GuitarAmp.h"

// The British stack: two low shelves at the input, a gain stage, two triode stages with a sagging
// operating point, the tone stack, and a push-pull power stage with negative feedback. The hot-rodded
// variant has its own input shelves, a hotter and more tightly filtered gain stage and a slower sag;
// the tubes, tone stack, power stage and output are the same.
class Marshall : public GuitarAmp
{
public:
    explicit Marshall(bool hotRod = false);
    void render(float* samples, int n) override;

protected:
    void computeCoefficients() override;
    void computeParameters() override;
    void clearState() override;

private:
    const bool hot;
    const float* tube2;
    const float* tube3;

    // Coefficients.
    double cShelf1 = 0, cShelf2 = 0, shelf1 = 0.602, shelf2 = 0.369;
    double cGainTone = 0, cGainOut = 0, gainScale = 6.3;
    double kTube1 = 0, cSecond = 0, cFollow = 0, cSag = 0;
    double kTube2 = 0, toneHigh = 0, kTone = 0;
    double cFeedback = 0, kPower = 0, cBias = 0, kOut = 0;
    double alpha = 1, delta = 0, u = 0, beta = 0, tau = 0, volume2 = 1;

    // State.
    amps::LowPass m1, m2, O, Q, r, q;
    amps::Blocker blockTube1, blockTube2, blockTone, blockPower, blockOut;
    amps::Sag sag;
    amps::PushPull pushPull;
    double X = 0, e = 0, wPrevious = 0, U = 0, yPrevious = 0;
};

// The hot-rodded variant.
class MarshallHotRod : public Marshall
{
public:
    MarshallHotRod() : Marshall(true) {}
};
