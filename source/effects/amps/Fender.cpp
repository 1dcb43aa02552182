/*
 * Runs an amp model per sample, in place: input filters, a tone stack, a gain stage into a sagging
 * tube-curve read, a second harder read, then a power stage with output feedback and a push-pull
 * output. computeCoefficients derives the fixed filter coefficients from T. computeParameters
 * derives the tone, gain and volume constants from B, M, R, G and L. clearState resets every
 * filter and accumulator. render carries that state across calls, so it persists from block to
 * block.
 */
#include "effects/amps/Fender.h"

#include "effects/amps/TubeTables.h"

Fender::Fender() : tube(amps::tubeTable(amps::Tube::FenderAX7_2)) {}

void Fender::computeCoefficients()
{
    using namespace amps;
    cInput = lowPassCoefficient(7000.0, T);
    kInput = 80.0 * T;
    toneHigh = 16000.0 * T;
    toneLow = 160.0 * T;
    cFollow = lowPassCoefficient(5.0, T);
    kTube = blockerCoefficient(5.0, T);
    cSecond = lowPassCoefficient(6000.0, T);
    kSecond = blockerCoefficient(35.0, T);
    kPowerDc = blockerCoefficient(70.0, T);
    cPowerFollow = lowPassCoefficient(25.0, T);
    kPower = blockerCoefficient(50.0, T);
    cBias = lowPassCoefficient(15.0, T);
}

void Fender::computeParameters()
{
    using namespace amps;
    // u is the leak of the accumulator J. With T = 1/50000, 250 T = 0.005, so B = 0.01 gives u =
    // 0.5, while any B up to 0.005 gives u = 1.
    u = B <= 250.0 * T ? 1.0 : 250.0 * T / B;
    phi = 0.0189 * M + 0.32 * R * (1.0 + R);
    eta = 1.7 * G * G * G + (3.4 - 4.1 * G) * G;
    lambda = 0.56 * G * (G * G * G - 1.0) + G - eta;
    // The cutoff falls from 17000 Hz at G = 0 to 4000 Hz at G = 1.
    cGain = lowPassCoefficient(17000.0 - 13000.0 * G * G, T);
    cSag = lowPassCoefficient(2800.0 + 140.0 * std::exp(5.0 * (1.0 - G)), T);
    // The second read's output is scaled by L squared.
    volume2 = L * L;
}

void Fender::clearState()
{
    i1 = m = n1 = p1 = amps::LowPass();
    blockInput = blockTube = blockSecond = blockPower = amps::Blocker();
    sag = amps::Sag();
    pushPull = amps::PushPull();
    J = V = zPrevious = X = yPrevious = 0.0;
}

void Fender::render(float* samples, int n)
{
    using namespace amps;
    for (int k = 0; k < n; ++k)
    {
        const double x = samples[k];
        const double a1 = blockInput.tick(-i1.tick(x, cInput), kInput);
        // Tone stack first.
        const double mid = m.tick(a1, toneHigh);
        // A leaky sum of a1. With u = 1 it holds only the current sample.
        J = J * (1.0 - u) + a1;
        const double a2 = (a1 - mid) * phi + 0.063 * M * a1 + (1.0 - 0.2 * phi) * toneLow * J;
        // Gain stage and the triode, sagging.
        const double v = 63.1 * (eta * a2 + lambda * n1.tick(a2, cGain));
        const double s = sag.tick(v, cFollow, cSag);
        const double a3 = blockTube.tick(readTube(tube, s), kTube);
        // The second read drives the same curve harder; like every read it stays inside the table.
        const double second = readTubeIndex(tube, 186.813 * (a3 - 0.5 * p1.tick(a3, cSecond)) + 333.333);
        const double a4 = blockSecond.tick(2.0 * volume2 * second, kSecond);
        // Power stage with feedback.
        const double z = 2.81 * (a4 - V - 0.02535 * yPrevious);
        V += kPowerDc * (a4 - V);
        // Sums the current and previous z.
        const double h = z + zPrevious;
        zPrevious = z;
        // X follows h, capped at 2, and biases the tanh stage.
        X += cPowerFollow * (std::min(h, 2.0) - X);
        const double d = blockPower.tick(6.31 * amps::tanh(h + 2.0 * X), kPower);
        const double y = pushPull.tick(d, -4.0, cBias);
        yPrevious = y;
        samples[k] = static_cast<float>(y);
    }
}

std::unique_ptr<GuitarAmp> newFender()
{
    return std::make_unique<Fender>();
}
