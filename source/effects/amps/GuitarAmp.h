#pragma once

#include <algorithm>
#include <cmath>
#include <memory>

// Base of the guitar amp models. A model is a mono chain of filters, triode stages and a push-pull
// power stage that runs at the effect's raised sample rate; it keeps its state in double precision.
// Parameters (each 0..1): 0 "Gain", 1 "Bass", 2 "Mid", 3 "Treble", 4 "Volume".
class GuitarAmp
{
public:
    static constexpr int kGain = 0;
    static constexpr int kBass = 1;
    static constexpr int kMid = 2;
    static constexpr int kTreble = 3;
    static constexpr int kVolume = 4;
    static constexpr int kNumParameters = 5;

    virtual ~GuitarAmp() = default;

    // Clears the model's state; when the period changed, recomputes its coefficients (message thread,
    // or the audio thread when a model is switched in: no allocation).
    void init(float samplePeriod);
    // Processes n samples in place (audio thread).
    virtual void render(float* samples, int n) = 0;
    // Stores a parameter (0..1) and recomputes what depends on it.
    void setParameter(int index, float value);

    double period() const { return T; }

protected:
    // The period-dependent coefficients.
    virtual void computeCoefficients() = 0;
    // The parameter-dependent coefficients (they may also depend on the period).
    virtual void computeParameters() = 0;
    virtual void clearState() = 0;

    double T = 0.0; // the raised sample period T'
    double G = 0.5, B = 0.5, M = 0.5, R = 0.5, L = 1.0;
};

std::unique_ptr<GuitarAmp> newFender();
std::unique_ptr<GuitarAmp> newVox();
std::unique_ptr<GuitarAmp> newMarshall();
std::unique_ptr<GuitarAmp> newMarshallHotRod();

// The building blocks of the models, at the raised period T'.
namespace amps
{
constexpr double kTwoPi = 6.283185307179586;

// The one-pole coefficient of a corner f: ((b^2 - b) 18 + 2 pi) b with b = f T', without the upper
// limit of the effects' version (the models' corners stay far below it at every rate they run at).
inline double lowPassCoefficient(double f, double period)
{
    const double b = std::max(f * period, 0.0);
    return ((b * b - b) * 18.0 + kTwoPi) * b;
}

// A DC blocker's coefficient for a corner f: 2 pi f T'.
inline double blockerCoefficient(double f, double period)
{
    return kTwoPi * f * period;
}

struct LowPass
{
    double s = 0.0;
    double tick(double x, double c)
    {
        s += c * (x - s);
        return s;
    }
};

// y = x - s, then s moves by k y: a first-order DC blocker.
struct Blocker
{
    double s = 0.0;
    double tick(double x, double k)
    {
        const double y = x - s;
        s += k * y;
        return y;
    }
};

// A stage whose operating point follows its own drive: a slow follower U of the input (limited to 2)
// shifts the stage input S.
struct Sag
{
    double U = 0.0;
    double S = 0.0;
    double tick(double v, double c5, double cf)
    {
        U += c5 * (std::min(v, 2.0) - U);
        S += cf * (v - S + 2.0 * U);
        return S;
    }
};

// tanh(v) = (e^(2v) - 1) / (e^(2v) + 1), written as 1 - 2 / (e^(2v) + 1) so that one exponential does
// it and a large v gives 1 instead of infinity over infinity; beyond |v| = 20 it is +-1 in double.
inline double tanh(double v)
{
    v = std::clamp(v, -20.0, 20.0);
    return 1.0 - 2.0 / (std::exp(2.0 * v) + 1.0);
}

// The push-pull output pair: each half's bias follows its own drive (limited to K..1).
struct PushPull
{
    double plus = 0.0;
    double minus = 0.0;
    double tick(double d, double K, double cb)
    {
        plus += cb * (std::clamp(d, K, 1.0) - plus);
        minus += cb * (std::clamp(-d, K, 1.0) - minus);
        return amps::tanh(1.3 * plus + d) - amps::tanh(1.3 * minus - d);
    }
};
} // namespace amps

// The low-pass around the models: two allpass branches whose sum has gain 2 at 0 Hz and cuts above a
// quarter of the raised rate. Seven floats of state.
class QuarterBandFilter
{
public:
    void init();
    float tick(float x)
    {
        // Branch A: second-order allpass, then first-order allpass.
        const float a = 0.81874f * (x - a2) + 1.60069f * (a1 - x1) + x2;
        const float z = 0.59678f * (z1 - a) + a1;
        // Branch B: second-order allpass.
        const float b = 0.50769f * (x - b2) + 1.32693f * (b1 - x1) + x2;
        x2 = x1;
        x1 = x;
        a2 = a1;
        a1 = a;
        z1 = z;
        b2 = b1;
        b1 = b;
        return z + b;
    }
    void process(float* samples, int n)
    {
        for (int i = 0; i < n; ++i)
            samples[i] = tick(samples[i]);
    }

private:
    float x1 = 0.0f, x2 = 0.0f; // input history, shared by both branches
    float a1 = 0.0f, a2 = 0.0f; // branch A's second-order outputs
    float z1 = 0.0f;            // branch A's first-order output
    float b1 = 0.0f, b2 = 0.0f; // branch B's outputs
};
