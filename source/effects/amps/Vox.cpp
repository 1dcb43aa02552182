/*
 * Runs the top-boost combo one sample at a time. The input is low-passed at 9 kHz, inverted and
 * blocked at 550 Hz, then passes a gain stage and one sagging triode read from its table. A leaky
 * tone stack and a push-pull pair follow, with no feedback path and no output blocker.
 */
#include "effects/amps/Vox.h"

#include "effects/amps/TubeTables.h"

Vox::Vox() : tube(amps::tubeTable(amps::Tube::VoxAX7_2)) {}

void Vox::computeCoefficients()
{
    using namespace amps;
    cInput = lowPassCoefficient(9000.0, T);
    kInput = blockerCoefficient(550.0, T);
    cFollow = lowPassCoefficient(5.0, T);
    kTube = 150.0 * T;
    toneHigh = 44000.0 * T;
    kTone = blockerCoefficient(3.0, T);
    kPower = blockerCoefficient(8.0, T);
    cLow = lowPassCoefficient(100.0, T);
    cBias = lowPassCoefficient(10.0, T);
}

void Vox::computeParameters()
{
    using namespace amps;
    const double inverse = 1.0 - G;
    cGain = lowPassCoefficient(6500.0 + 12000.0 * inverse * inverse, T);
    // The branches meet at G = 0.1, at 0.3196 either way, and G = 0.5 gives alpha = 0.55. The gain
    // low-pass corner falls from 18500 Hz at G = 0 to 6500 Hz at G = 1.
    alpha = G > 0.1 ? 3.6 * (G - 0.5) * (G - 0.5) * (G - 0.5) + 0.55 : 3.196 * G;
    delta = 0.56 * G * (G * G * G - 1.0) + G - alpha;
    cSag = lowPassCoefficient(4000.0 + 20000.0 * inverse, T);
    mu = 200.0 * T / (0.445 * B * (2.0 - B) + 0.035);
    treble = 0.3 * R * (1.0 + R);
    // Mid's weight is scaled by 0.06. Above B = 0.9 that scale shrinks, and at B = 1 it reaches 0.
    o = (3.0 * M * M + 0.25) * (B > 0.9 ? 0.06 - 6.0 * (B - 0.9) * (B - 0.9) : 0.06);
    lowWeight = 330.0 * T * (1.0 - 0.4 * R) - M * mu;
    volume16 = 16.0 * L * L;
}

void Vox::clearState()
{
    f1 = g1 = m = rho = amps::LowPass();
    blockInput = blockTube = blockTone = blockPower = amps::Blocker();
    sag = amps::Sag();
    pushPull = amps::PushPull();
    lambda = O = 0.0;
}

void Vox::render(float* samples, int n)
{
    using namespace amps;
    for (int k = 0; k < n; ++k)
    {
        const double x = samples[k];
        const double a1 = blockInput.tick(-f1.tick(x, cInput), kInput);
        // Gain stage into the triode, sagging.
        const double w = 63.1 * (alpha * a1 + delta * g1.tick(a1, cGain));
        const double j = sag.tick(w, cFollow, cSag);
        const double U = blockTube.tick(readTube(tube, j), kTube);
        // Tone stack after the tube.
        const double mid = m.tick(U, toneHigh);
        lambda = lambda * (1.0 - mu) + U;
        const double S = blockTone.tick(volume16 * ((U - mid) * treble + o * U + lowWeight * lambda), kTone);
        // Power stage.
        O += cFollow * (std::min(S, 2.0) - O);
        const double Z = blockPower.tick(amps::tanh(S + 2.0 * O), kPower);
        // The power drive loses 29% of its 100 Hz low-passed part. Each half's bias is held
        // between -4 and 1.
        const double y = pushPull.tick(20.0 * (Z - 0.29 * rho.tick(Z, cLow)), -4.0, cBias);
        samples[k] = static_cast<float>(y);
    }
}

std::unique_ptr<GuitarAmp> newVox()
{
    return std::make_unique<Vox>();
}
