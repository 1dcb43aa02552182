#pragma once

// Filter sections: one-pole, state-variable, allpass pairs and chains, the three-band crossover, level
// detectors and the half-band decimator. Part of the shared DSP building blocks (DspHelpers.h).

#include "audio/DspLaws.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace dsp
{

// ---- One-pole ----------------------------------------------------------------------------------

// The one-pole coefficient of a corner frequency: a cheap approximation of 1 - e^(-2 pi f / fs),
// 1 from f / fs > 0.548 on.
inline float onePoleCoefficient(double frequency, double sampleRate)
{
    double b = frequency / sampleRate;
    if (b > 0.548)
        return 1.0f;
    b = std::max(b, 0.0);
    return static_cast<float>(((b * b - b) * 18.0 + kTwoPi) * b);
}

// The one-pole high-pass coefficient c = 2 pi phi / (2.7 phi + 1), phi = f / fs.
inline float onePoleHighPassCoefficient(double frequency, double sampleRate)
{
    double phi = std::max(frequency / sampleRate, 0.0);
    return static_cast<float>(kTwoPi * phi / (2.7 * phi + 1.0));
}

struct OnePole
{
    float state = 0.0f;

    // Low-pass: the state moves by c of the distance to the input.
    float lowPass(float x, float c)
    {
        state += c * (x - state);
        return state;
    }
    void reset() { state = 0.0f; }
    void flush() { state = flushTiny(state); }
};


// The coefficient of the extra one-pole stages of the resonant low-pass family, from the angle
// w = pi fc / fs: ((0.39213 w - 1.5) w + 2) w, which tracks 1 - e^(-2w) closely, and 1 from w >= 1.727
// on, where the polynomial reaches 1 (beyond it the stage would overshoot and ring).
inline float angleOnePoleCoefficient(double w)
{
    if (!(w < 1.727))
        return 1.0f;
    w = std::max(w, 0.0);
    return static_cast<float>(((0.39213 * w - 1.5) * w + 2.0) * w);
}

// ---- State-variable filter ----------------------------------------------------------------------

// The exact frequency coefficient of a state-variable section at angular frequency w with damping q:
// f = sqrt(2 (1 - cos w) + b^2) - b, b = q (1 - cos w) / 2.
inline float svfExactFreq(float w, float q)
{
    double c = 1.0 - std::cos(static_cast<double>(w));
    double b = q * c / 2.0;
    return static_cast<float>(std::sqrt(2.0 * c + b * b) - b);
}

// Coefficients of the zero-delay-feedback state-variable filter for prewarped gain g and damping k.
// Besides g, k and f the section runs on the changes of its two states per sample, worked out once
// here (see ZdfSvf::tick).
struct ZdfCoefficients
{
    float g = 0.0f;
    float k = 2.0f;
    float f = 1.0f; // 1 / (1 + g (g + k))
    float d11 = 0.0f; // -2 g (g + k) f
    float b1 = 0.0f;  // 2 g f
    float b2 = 0.0f;  // 2 g^2 f

    static ZdfCoefficients make(float g, float k)
    {
        ZdfCoefficients c;
        c.g = g;
        c.k = k;
        c.f = 1.0f / (1.0f + g * (g + k));
        const double gd = g, fd = 1.0 / (1.0 + gd * (gd + k));
        c.d11 = static_cast<float>(-2.0 * gd * (gd + k) * fd);
        c.b1 = static_cast<float>(2.0 * gd * fd);
        c.b2 = static_cast<float>(2.0 * gd * gd * fd);
        return c;
    }
};

// One channel of the zero-delay-feedback state-variable filter (trapezoidal integrators): per sample
// b = (s1 + g (x - s2)) f, y = g b + s2, s1 <- 2b - s1, s2 <- 2y - s2.
struct ZdfSvf
{
    float s1 = 0.0f;
    float s2 = 0.0f;

    struct Out
    {
        float band;
        float low;
    };

    // The same recursion written as the change of each state, s1' = s1 - 2 g (g + k) f s1 - 2 g f (s2 - x)
    // and s2' = s2 + 2 g f s1 - 2 g^2 f (s2 - x), with b and y the means of old and new states. Each new
    // state waits for one product and two sums instead of the eight steps of the form above, which a
    // voice pays on every sample; keeping the states' own terms apart keeps the precision of the form
    // above at low cutoffs, where the changes are tiny next to the states.
    Out tick(float x, const ZdfCoefficients& c)
    {
        const float n1 = (s1 + c.b1 * x) + (c.d11 * s1 - c.b1 * s2);
        const float n2 = (s2 + c.b2 * x) + (c.b1 * s1 - c.b2 * s2);
        const Out o{0.5f * (s1 + n1), 0.5f * (s2 + n2)};
        s1 = n1;
        s2 = n2;
        return o;
    }
    static float highPass(float x, const Out& o, const ZdfCoefficients& c) { return x - c.k * o.band - o.low; }
    void reset() { s1 = s2 = 0.0f; }
    void flush()
    {
        s1 = flushTiny(s1);
        s2 = flushTiny(s2);
    }
};

// Angular frequency of a peaking band's "Freq" row (40 Hz .. 16 kHz), kept at or below 0.49 of the
// sample rate: above that the band would fold back to a lower frequency, and at the Nyquist frequency
// its section would lose all damping. A band whose damping can fall near zero and whose coefficients
// jump with modulation passes a lower limit: close to the Nyquist frequency each jump of such a
// section can pump energy into its states.
inline double peakingBandOmega(double v, double sampleRate, double maxRatio = 0.49)
{
    double ratio = std::clamp(40.0 * std::exp(5.99146 * v) / sampleRate, 0.0, maxRatio);
    return kTwoPi * ratio;
}

// Coefficients of a peaking band: a state-variable section at angular frequency omega whose band-pass,
// fed with amount x (x + x'), is added to the signal (x' the previous input sample). Its damping
// q = (0.185 / (amount + 0.65) + 0.075) x widthFactor narrows the band as it is boosted; the frequency
// coefficient is the exact one for that damping. Used by the equaliser's mid bands and by the voice
// filter that is one such band.
struct PeakingBandCoefficients
{
    float f = 0.0f;      // frequency coefficient
    float q = 1.0f;      // damping
    float amount = 0.0f; // the band adds 2 x amount times its band-pass

    // amount = (gain - 1) / 2 (above -0.5), widthFactor > 0 from the caller's width law.
    static PeakingBandCoefficients make(double omega, double amount, double widthFactor)
    {
        PeakingBandCoefficients c;
        double q = (0.185 / (amount + 0.65) + 0.075) * widthFactor;
        c.q = static_cast<float>(q);
        c.f = svfExactFreq(static_cast<float>(omega), c.q);
        c.amount = static_cast<float>(amount);
        return c;
    }
};

// One channel of a peaking band.
struct PeakingBand
{
    float bp = 0.0f;
    float lp = 0.0f;
    float x1 = 0.0f;

    float tick(float x, const PeakingBandCoefficients& c)
    {
        bp += c.f * (kDenormalOffset - lp + c.q * (c.amount * (x + x1) - bp));
        lp += c.f * bp;
        x1 = x;
        return x + bp;
    }
    void reset() { bp = lp = x1 = 0.0f; }
    void flush()
    {
        bp = flushTiny(bp);
        lp = flushTiny(lp);
        x1 = flushTiny(x1);
    }
};

// ---- Allpass pair -------------------------------------------------------------------------------

// Two allpass branches tuned by one value m. Branch 1 + branch 2 is twice the low-pass at the corner,
// branch 1 - branch 2 twice the high-pass; the two bands add up to an allpass of the input.
struct AllpassPairCoefficients
{
    float m = 0.0f;
    float a1 = 0.0f, a2 = 0.0f; // branch 1, second order
    float b1 = 0.0f, b2 = 0.0f; // branch 2, second order (followed by first order with m)

    // ratio = corner / sample rate; callers limit it where their rows say so.
    static AllpassPairCoefficients make(double ratio)
    {
        double p = 1.0 - 4.0 * ratio;
        double m = p + 0.24 * (p * p * p - p);
        m = std::clamp(m, -0.9, 0.9992);
        double m2 = m * m;
        AllpassPairCoefficients c;
        c.m = static_cast<float>(m);
        c.a1 = static_cast<float>(2.37 * m / (0.185 * m2 + 1.0));
        c.a2 = static_cast<float>((0.185 + m2) / (0.185 * m2 + 1.0));
        c.b1 = static_cast<float>(3.306 * m / (0.653 * m2 + 1.0));
        c.b2 = static_cast<float>((m2 + 0.653) / (0.653 * m2 + 1.0));
        return c;
    }
};

// y[n] = c2 (x[n] - y[n-2]) + c1 (y[n-1] - x[n-1]) + x[n-2]
struct AllpassSection2
{
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    float tick(float x, float c1, float c2)
    {
        float y = c2 * (x - y2) + c1 * (y1 - x1) + x2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    void reset() { x1 = x2 = y1 = y2 = 0.0f; }
    void flush()
    {
        x1 = flushTiny(x1);
        x2 = flushTiny(x2);
        y1 = flushTiny(y1);
        y2 = flushTiny(y2);
    }
};

// y[n] = m (y[n-1] - x[n]) + x[n-1]
struct AllpassSection1
{
    float x1 = 0.0f, y1 = 0.0f;

    float tick(float x, float m)
    {
        float y = m * (y1 - x) + x1;
        x1 = x;
        y1 = y;
        return y;
    }
    void reset() { x1 = y1 = 0.0f; }
    void flush()
    {
        x1 = flushTiny(x1);
        y1 = flushTiny(y1);
    }
};

// One channel of the allpass pair.
struct AllpassPair
{
    AllpassSection2 branch1;
    AllpassSection2 branch2;
    AllpassSection1 branch2First;

    struct Out
    {
        float b1;
        float b2;
        float lowPass() const { return 0.5f * (b1 + b2); }
        float highPass() const { return 0.5f * (b1 - b2); }
    };

    Out tick(float x, const AllpassPairCoefficients& c)
    {
        float one = branch1.tick(x, c.a1, c.a2);
        float two = branch2First.tick(branch2.tick(x, c.b1, c.b2), c.m);
        return {one, two};
    }
    void reset()
    {
        branch1.reset();
        branch2.reset();
        branch2First.reset();
    }
    void flush()
    {
        branch1.flush();
        branch2.flush();
        branch2First.flush();
    }
};


// Two chains of six first-order allpass sections whose outputs are in quadrature over most of the
// audio band (the analytic signal of the frequency shifters).
struct QuadratureAllpassChains
{
    static constexpr int kSections = 6;
    static constexpr float kChainA[kSections] = {0.9989119f, 0.99120384f, 0.9700421f,
                                                 0.9196042f, 0.7095899f,  0.10223375f};
    static constexpr float kChainB[kSections] = {0.9961192f, 0.98247117f, 0.95299226f,
                                                 0.8476858f, 0.47251996f, -0.48686132f};

    AllpassSection1 a[kSections];
    AllpassSection1 b[kSections];

    struct Out
    {
        float a;
        float b;
    };

    Out tick(float x)
    {
        float ya = x;
        float yb = x;
        for (int i = 0; i < kSections; ++i)
        {
            ya = a[i].tick(ya, kChainA[i]);
            yb = b[i].tick(yb, kChainB[i]);
        }
        return {ya, yb};
    }
    void reset()
    {
        for (int i = 0; i < kSections; ++i)
        {
            a[i].reset();
            b[i].reset();
        }
    }
    void flush()
    {
        for (int i = 0; i < kSections; ++i)
        {
            a[i].flush();
            b[i].flush();
        }
    }
};

// The sine and cosine that a frequency shifter multiplies the quadrature pair with: a coupled-form
// oscillator whose step is close to 2 sin(pi f / fs).
inline float quadratureStep(double frequencyRatio)
{
    double x = frequencyRatio;
    return static_cast<float>((kTwoPi - 10.25 * x * x) * x);
}

struct QuadratureOscillator
{
    float s = 0.0f;
    float c = 1.0f;

    void tick(float step, float& sine, float& cosine)
    {
        s -= step * c;
        float next = c + step * s;
        cosine = 0.5f * (c + next);
        c = next;
        sine = s;
    }
    void reset()
    {
        s = 0.0f;
        c = 1.0f;
    }
    // Holds the oscillator on the orbit it started on (s^2 + c^2 - step s c = 1, which keeps the cosine
    // it hands out at amplitude 1), so that rounding and a moving step never let its level wander. Once
    // per block.
    void holdOrbit(float step)
    {
        const float q = s * s + c * c - step * s * c;
        if (!(q > 1.0e-6f) || !std::isfinite(q))
        {
            reset();
            return;
        }
        const float g = 1.0f / std::sqrt(q);
        s *= g;
        c *= g;
    }
};

// ---- Three-band crossover -----------------------------------------------------------------------

// Splits a signal into a low, a mid and a high band at two corners with one of three slopes; the
// band splitter of the crossover effect, also inside the multiband dynamics.
struct CrossoverCoefficients
{
    enum Slope
    {
        k6dB = 0,  // one-pole bands that add up to the input exactly
        k12dB = 1, // two-pole bands
        k24dB = 2  // allpass-pair bands, unity gain in each pass band, adding up to an allpass
    };

    float cL = 0.0f; // one-pole coefficient at the low corner, 2 pi fL / fs
    float cH = 0.0f; // one-pole coefficient at the high corner, 2 pi a / (2.7 a + 1), a = fH / fs
    AllpassPairCoefficients low;
    AllpassPairCoefficients high;

    static CrossoverCoefficients make(double lowHz, double highHz, double sampleRate)
    {
        CrossoverCoefficients c;
        c.cL = static_cast<float>(kTwoPi * lowHz / sampleRate);
        c.cH = onePoleHighPassCoefficient(highHz, sampleRate);
        c.low = AllpassPairCoefficients::make(lowHz / sampleRate);
        c.high = AllpassPairCoefficients::make(highHz / sampleRate);
        return c;
    }
};

// One channel of the crossover.
struct CrossoverChannel
{
    struct Bands
    {
        float low;
        float mid;
        float high;
    };

    float s = 0.0f, e = 0.0f;                          // 6 dB/oct (s also in 12 dB/oct)
    float a = 0.0f, b = 0.0f, n = 0.0f, q0 = 0.0f, q2 = 0.0f; // 12 dB/oct
    AllpassPair highPair, lowPair;                     // 24 dB/oct
    // 24 dB/oct: the low pair's first branch on the high band. The low and mid bands together are that
    // branch applied to the high pair's low-pass, so the high band passes it too and the three bands
    // add up to an allpass of the input.
    AllpassSection2 highPhase;

    Bands tick(float x, int slope, const CrossoverCoefficients& c)
    {
        const float w = 0.25f * x + kDenormalOffset;
        if (slope == CrossoverCoefficients::k24dB)
        {
            AllpassPair::Out g = highPair.tick(w, c.high);
            AllpassPair::Out d = lowPair.tick(g.b1 + g.b2, c.low);
            const float high = highPhase.tick(2.0f * (g.b1 - g.b2) + kDenormalOffset, c.low.a1, c.low.a2);
            return {d.b1 + d.b2, d.b1 - d.b2, high};
        }
        const float sOld = s;
        s += c.cH * (w - s);
        const float y = sOld + s;
        if (slope == CrossoverCoefficients::k12dB)
        {
            const float u = y - 0.5f * x;
            a += c.cH * (2.0f * y - a);
            const float bOld = b;
            b += c.cH * (u - b);
            n += c.cL * (a - n);
            const float r = a - n;
            q0 += c.cL * (n - q0);
            q2 += c.cL * (r - q2);
            return {q0, q2 - r, bOld + b - 2.0f * u};
        }
        const float f = 2.0f * y;
        e += c.cL * (f - e);
        return {e, f - e, x - f};
    }
    void reset()
    {
        s = e = a = b = n = q0 = q2 = 0.0f;
        highPair.reset();
        lowPair.reset();
        highPhase.reset();
    }
    void flush()
    {
        for (float* v : {&s, &e, &a, &b, &n, &q0, &q2})
            *v = flushTiny(*v);
        highPair.flush();
        lowPair.flush();
        highPhase.flush();
    }
};

// ---- Level detectors ----------------------------------------------------------------------------

// Two first-order allpass copies of a stereo detector signal (the left through one corner, the
// magnitude of the right through another): their peaks fill the gaps between the peaks of the
// waveform, so that a peak detector sees a steadier level. Used by the bus compressor and the limiter.
struct PhaseShiftPeak
{
    float k1 = 0.0f, k2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;

    void setSampleRate(double sampleRate)
    {
        k1 = static_cast<float>(1.0 - 263.886 / sampleRate);
        k2 = static_cast<float>(1.0 - 1759.24 / sampleRate);
    }
    // The larger magnitude of the two copies after this sample.
    float tick(float left, float right)
    {
        const float a1 = s1 - k1 * left;
        s1 = k1 * a1 + left;
        const float r = std::fabs(right);
        const float a2 = s2 - k2 * r;
        s2 = k2 * a2 + r;
        return std::max(std::fabs(a1), std::fabs(a2));
    }
    void reset() { s1 = s2 = 0.0f; }
    void flush()
    {
        s1 = flushTiny(s1);
        s2 = flushTiny(s2);
    }
};

// ---- Half-band decimator ------------------------------------------------------------------------

// Two first-order allpass branches that decimate 2:1 (gain 2 at 0 Hz): used by the "High" quality and
// by the filters that run at twice the sample rate.
struct HalfBandDecimator
{
    float sA = 0.0f;
    float sB = 0.0f;

    // a is the even input sample, b the odd one that follows it.
    float tick(float a, float b)
    {
        a += kDenormalOffset;
        float yA = 0.682f * a + sA;
        sA = a - 0.682f * yA;
        float yB = 0.208f * b + sB;
        sB = b - 0.208f * yB;
        return yA + yB;
    }
    void reset() { sA = sB = 0.0f; }
};


// One branch section of the half-band pair, y = p + g x, p <- x - g y, for filters that run the pair
// themselves (as a 2x interpolator or with their own input offsets).
struct HalfBandSection
{
    static constexpr float kSlow = 0.208f;
    static constexpr float kFast = 0.682f;

    float p = 0.0f;

    float tick(float x, float g)
    {
        float y = p + g * x;
        p = x - g * y;
        return y;
    }
    void reset() { p = 0.0f; }
    void flush() { p = flushTiny(p); }
};
} // namespace dsp
