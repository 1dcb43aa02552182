/*
 * Runs the British stack one sample at a time: inverted input shelves, a gain stage, two triode
 * stages read from tables with DC blockers and a sag, a leaky tone stack, then a push-pull pair
 * whose previous output feeds back into it. The constructor's flag picks the variant;
 * computeCoefficients and computeParameters fill what render reads, and clearState zeroes only the
 * running filters.
 */
#include "effects/amps/Marshall.h"

#include "effects/amps/TubeTables.h"

Marshall::Marshall(bool hotRod)
    : hot(hotRod), tube2(amps::tubeTable(amps::Tube::MarshallAX7_2)), tube3(amps::tubeTable(amps::Tube::MarshallAX7_3))
{
    // The hot variant halves both shelf depths (0.602 and 0.369 otherwise) and raises the gain
    // stage's scale from 6.3 to 39.8.
    if (hot)
    {
        shelf1 = 0.5;
        shelf2 = 0.5;
        gainScale = 39.8;
    }
}

void Marshall::computeCoefficients()
{
    using namespace amps;
    cShelf1 = lowPassCoefficient(hot ? 120.0 : 170.0, T);
    cShelf2 = lowPassCoefficient(hot ? 400.0 : 800.0, T);
    cGainOut = lowPassCoefficient(hot ? 5000.0 : 10000.0, T);
    kTube1 = blockerCoefficient(5.0, T);
    cSecond = lowPassCoefficient(hot ? 400.0 : 800.0, T);
    cFollow = lowPassCoefficient(5.0, T);
    cSag = lowPassCoefficient(hot ? 5000.0 : 20000.0, T);
    toneHigh = 14000.0 * T;
    kTone = blockerCoefficient(4.0, T);
    cFeedback = lowPassCoefficient(400.0, T);
    kPower = blockerCoefficient(7.0, T);
    cBias = lowPassCoefficient(10.0, T);
    kOut = blockerCoefficient(50.0, T);
}

void Marshall::computeParameters()
{
    using namespace amps;
    if (hot)
    {
        // The hot gain stage works on the square of the control.
        const double g = G * G;
        // The two branches meet near g = 0.295, at about 0.5435 either way. For G = 0.5, g = 0.25
        // gives alpha = 0.4605 and delta about -0.348.
        alpha = g > 0.295 ? 0.5 * g * g + 0.5 : 1.842 * g;
        delta = 0.56 * g * (g * g * g - 1.0) + g - alpha;
        cGainTone = lowPassCoefficient(1500.0, T);
    }
    else
    {
        // Full direct gain above G = 0.2. Below it, (10 - 25 G) G rises to 1 at G = 0.2, for
        // example 0.75 at G = 0.1. The tone corner is 3200 Hz at G = 0, 825 Hz at G = 0.5 and 1200
        // Hz at G = 1.
        alpha = G > 0.2 ? 1.0 : (10.0 - 25.0 * G) * G;
        delta = 0.56 * G * (G * G * G - 1.0) + G - alpha;
        cGainTone = lowPassCoefficient(5500.0 * G * G - 7500.0 * G + 3200.0, T);
    }
    // u grows as Bass falls: at B = 0.5 it is about 2222 T. It sets the tone stack's leak, the
    // second tube's blocker and, with Mid, tau.
    u = 250.0 * T / (0.119 * B + 0.053);
    beta = 0.45 * R * (1.0 + R) * (1.0 - 0.45 * M);
    tau = T * (1400.0 - 420.0 * beta) - 0.315 * M * u;
    volume2 = L * L;
}

void Marshall::clearState()
{
    m1 = m2 = O = Q = r = q = amps::LowPass();
    blockTube1 = blockTube2 = blockTone = blockPower = blockOut = amps::Blocker();
    sag = amps::Sag();
    pushPull = amps::PushPull();
    X = e = wPrevious = U = yPrevious = 0.0;
}

void Marshall::render(float* samples, int n)
{
    using namespace amps;
    for (int i = 0; i < n; ++i)
    {
        const double x = samples[i];
        // Input shelves.
        const double a1 = -x - shelf1 * m1.tick(-x, cShelf1);
        const double a2 = a1 - shelf2 * m2.tick(a1, cShelf2);
        // Gain stage and first tube.
        const double o = O.tick(a2, cGainTone);
        const double gq = Q.tick(gainScale * (alpha * a2 + delta * o), cGainOut);
        const double a3 = blockTube1.tick(readTube(tube2, gq), kTube1);
        // Second stage, sagging.
        const double v = 39.8 * (a3 - 0.5 * r.tick(a3, cSecond));
        const double s = sag.tick(v, cFollow, cSag);
        const double a4 = blockTube2.tick(readTube(tube3, s), 0.12 * u);
        // Tone stack.
        X = X * (1.0 - u) + a4;
        e += toneHigh * (a4 - e);
        const double t = blockTone.tick(volume2 * ((a4 - e) * beta + 0.45 * M * a4 + tau * X), kTone);
        // Power stage with feedback from the previous output.
        const double fb = q.tick(yPrevious, cFeedback);
        // Negative feedback from the previous output, scaled by 0.02835: 99% of it passes through
        // the 400 Hz low-pass and 1% comes in direct.
        const double w = t - 0.02835 * (0.01 * yPrevious + 0.99 * fb);
        const double h = w + wPrevious;
        wPrevious = w;
        U += cFollow * (std::min(4.0 * h, 2.0) - U);
        const double d = blockPower.tick(4.0 * amps::tanh(4.0 * h + 2.0 * U), kPower);
        const double y = pushPull.tick(d, -8.0, cBias);
        yPrevious = y;
        // The 50 Hz output blocker sits outside the loop, because the feedback reads y before this
        // blocker.
        samples[i] = static_cast<float>(blockOut.tick(y, kOut));
    }
}

std::unique_ptr<GuitarAmp> newMarshall()
{
    return std::make_unique<Marshall>(false);
}

std::unique_ptr<GuitarAmp> newMarshallHotRod()
{
    return std::make_unique<MarshallHotRod>();
}
