#pragma once

// The building blocks shared by voice filters, modulation sources and effects: one copy of each
// formula. Everything here is allocation-free and safe on the audio thread, except DelayLine::allocate,
// which runs when audio is initialised.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace dsp
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// Added at filter and detector inputs so that decaying states never reach denormal numbers.
constexpr float kDenormalOffset = 0.00000001f;
// Filter states at or below this magnitude are cleared once per block.
constexpr float kFlushThreshold = 0.00000001f;
// One unit of a 32.32 fixed-point phase, and of a 32-bit random number.
constexpr double kTwoPow32 = 4294967296.0;

inline float flushTiny(float state)
{
    return std::fabs(state) <= kFlushThreshold ? 0.0f : state;
}

inline void flushTiny(float* states, int count)
{
    for (int i = 0; i < count; ++i)
        states[i] = flushTiny(states[i]);
}

// ---- Laws of normalized rows -----------------------------------------------------------------

// The value of a normalized volume row that gives unity gain (4 v^3 = 1).
constexpr double kUnityVolume = 0.629960525;

// Volume rows: gain 4 v^3, exactly 1 within 0.001 of 0.63 so that the default is bit-transparent.
inline float volumeGain(double v)
{
    if (std::fabs(v - 0.63) < 0.001)
        return 1.0f;
    return static_cast<float>(4.0 * v * v * v);
}

// "Cutoff" rows: 20 Hz .. 25 kHz, exponential in v.
inline double cutoffHz(double v)
{
    return 20.0 * std::exp(7.1309 * v);
}

// The prewarped gain of a zero-delay-feedback filter, g = tan(pi fc / fs), held at 32.46114 from
// pi fc / fs >= 1.54 on (tan's pole is at pi/2).
inline float prewarpedGain(double fc, double sampleRate)
{
    double w = kPi * fc / sampleRate;
    if (!(w < 1.54))
        return 32.46114f;
    return static_cast<float>(std::tan(std::max(w, 0.0)));
}

// "Resonance" rows: d = 1 - resonance; damping k = 1.95 d^2 + 0.05 (2 = no resonance, 0.05 = almost
// self-oscillating).
inline float resonanceDamping(double resonance)
{
    double d = 1.0 - resonance;
    if (d < 0.0)
        return 0.05f;
    if (d > 1.0)
        return 2.0f;
    return static_cast<float>(1.95 * d * d + 0.05);
}

// Envelope detectors: per-sample attack and release coefficients of a normalized time row.
inline double attackCoefficient(double a, double sampleRate)
{
    return 1.0 - std::exp(-std::exp(7.8 - 6.7 * a) / sampleRate);
}

inline double releaseCoefficient(double r, double sampleRate)
{
    return 1.0 - std::exp(-std::exp(5.5 - 6.7 * r) / sampleRate);
}

// Detector times of the dynamics effects: the attack formula, instant (coefficient 1) below 0.01.
inline double detectorCoefficient(double v, double sampleRate)
{
    return v < 0.01 ? 1.0 : attackCoefficient(v, sampleRate);
}

// Threshold rows of the dynamics effects: the level 10^(-3 (1 - t)) (-60 dB at 0, 0 dB at 1), kept as
// its inverse e^(6.908 - 6.908 t) so that detectors multiply instead of dividing.
inline double thresholdInverse(double t)
{
    return std::exp(6.908 - 6.908 * t);
}

// Make-up gain rows of the dynamics effects: e^(2.303 o), 0..20 dB.
inline double makeupGain(double o)
{
    return std::exp(2.303 * o);
}

// Gain rows of the equalisers: the linear gain e^(4.6 (v - 0.5)), +-20 dB at the ends.
inline double eqGain(double v)
{
    return std::exp(4.6 * (v - 0.5));
}

// The amount of an equaliser band, (gain - 1) / 2: a band adds 2a times its filtered signal, so that
// x + 2a x is the band's gain times x.
inline double eqBandAmount(double v)
{
    return (eqGain(v) - 1.0) / 2.0;
}

// Tempo-locked rates: the fraction of a beat count whose hundredths name a musical value (12/13 an
// eighth, 16/17 a sixth, 33 a third, 37/38 three eighths, 62/63 five eighths, 66/67 two thirds, 83 five
// sixths, 87/88 seven eighths) is snapped to it; other fractions count as they are. The hundredths are
// rounded, so 0.33 stored as 0.3299999 still means a third.
inline double musicalRatio(double x)
{
    struct Snap
    {
        long hundredths;
        double fraction;
    };
    static constexpr Snap kSnaps[] = {
        {12, 1.0 / 8}, {13, 1.0 / 8}, {16, 1.0 / 6}, {17, 1.0 / 6}, {33, 1.0 / 3}, {37, 3.0 / 8},
        {38, 3.0 / 8}, {62, 5.0 / 8}, {63, 5.0 / 8}, {66, 2.0 / 3}, {67, 2.0 / 3}, {83, 5.0 / 6},
        {87, 7.0 / 8}, {88, 7.0 / 8},
    };
    if (!std::isfinite(x))
        return x;
    double whole = std::floor(x);
    double fraction = x - whole;
    long hundredths = std::lround(fraction * 100.0);
    for (const Snap& s : kSnaps)
        if (s.hundredths == hundredths)
            return whole + s.fraction;
    return x;
}

// Envelope times of normalized time rows: e^(7.45228 v - 4.67969) seconds (about 9.3 ms .. 16 s) above
// v = 0.01, v itself below (so 0 is an instant step).
inline double envelopeTime(double v)
{
    return v > 0.01 ? std::exp(7.45228 * v - 4.67969) : std::max(v, 0.0);
}

// Envelope curve of a bend x in -1..1 (percent / 100): c = 5.3 tan(-1.25 x), the exponent of the
// segment shape (e^(c t) - 1) / (e^c - 1); |c| below 0.001 becomes 0.001, which is practically a line
// (0 would hold the segment's start level instead of moving).
inline float envelopeCurve(double x)
{
    x = std::clamp(x, -1.0, 1.0);
    double c = std::tan(-1.25 * x) * 5.3;
    if (std::fabs(c) < 0.001)
        c = 0.001;
    return static_cast<float>(c);
}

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

// ---- Glides and ramps ---------------------------------------------------------------------------

// A value that moves in equal per-sample steps from where it is to a target across a block.
struct LinearRamp
{
    float current = 0.0f;
    float step = 0.0f;
    float target = 0.0f;

    void jump(float value)
    {
        current = target = value;
        step = 0.0f;
    }
    // Reach target after n samples.
    void rampTo(float value, int n)
    {
        target = value;
        step = n > 0 ? (value - current) / static_cast<float>(n) : 0.0f;
        if (n <= 0)
            current = value;
    }
    float next()
    {
        current += step;
        return current;
    }
    // Call after the block: removes the rounding of the steps.
    void settle()
    {
        current = target;
        step = 0.0f;
    }
    bool moving() const { return step != 0.0f; }
};

// A value that moves by a fraction of the remaining distance (per block or per sample) and snaps to its
// target within a tolerance: the 1/60 s glides of the effects.
struct Glide
{
    double current = 0.0;
    double target = 0.0;

    void jump(double value) { current = target = value; }
    void advance(double fraction, double snap)
    {
        current += (target - current) * std::min(fraction, 1.0);
        if (std::fabs(target - current) <= snap)
            current = target;
    }
    bool settled() const { return current == target; }
};

// A glide that moves a fixed fraction of the remaining distance every sample, worked out once per
// block: the value at the block's end is exact and the samples in between follow a straight line, so
// the inner loop only adds a step. Snaps to the target within `snap`.
struct SampleGlide
{
    float current = 0.0f;
    float target = 0.0f;

    struct Ramp
    {
        float start;
        float step;
    };

    void jump(float value) { current = target = value; }
    // The ramp across the next n samples for a per-sample fraction (60 / sample rate for 1/60 s).
    Ramp block(double perSample, int n, float snap = 0.000001f)
    {
        const float start = current;
        if (current != target)
        {
            double keep = std::pow(1.0 - std::clamp(perSample, 0.0, 1.0), std::max(n, 1));
            current = static_cast<float>(target + (static_cast<double>(current) - target) * keep);
            if (std::fabs(target - current) <= snap)
                current = target;
        }
        return {start, n > 0 ? (current - start) / static_cast<float>(n) : 0.0f};
    }
    bool settled() const { return current == target; }
};

// 3x^2 - 2x^3 of |x| (0..1): the smooth sweep of the modulated delays and the shape of crossfades.
inline float smoothStep(float x)
{
    x = std::min(std::fabs(x), 1.0f);
    return x * x * (3.0f - 2.0f * x);
}

// One step of a value that follows its target by a fraction of the distance (the per-sample glides).
inline void followTarget(float& current, float target, float fraction)
{
    current += (target - current) * fraction;
}

// A value that moves to a new target in equal per-sample steps over a fixed time (the 1/60 s glides
// of the effects: rate = 60 / sample rate) and snaps to it within a tolerance. A settled glide costs one
// comparison per sample.
struct LinearGlide
{
    static constexpr float kSnap = 0.0001f;

    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;

    void jump(float value)
    {
        current = target = value;
        step = 0.0f;
    }
    // Starts a glide that reaches value after 1 / rate samples.
    void setTarget(float value, float rate)
    {
        if (value == target && (step != 0.0f || current == target))
            return;
        target = value;
        step = (target - current) * std::min(rate, 1.0f);
        if (std::fabs(target - current) < kSnap || step == 0.0f)
        {
            current = target;
            step = 0.0f;
        }
    }
    float next()
    {
        if (step != 0.0f)
        {
            current += step;
            if ((step > 0.0f) ? current >= target - kSnap : current <= target + kSnap)
            {
                current = target;
                step = 0.0f;
            }
        }
        return current;
    }
    // Advances n samples at once (for values that are read once per block).
    float advance(int n)
    {
        if (step != 0.0f)
        {
            current += step * static_cast<float>(n);
            if ((step > 0.0f) ? current >= target - kSnap : current <= target + kSnap)
            {
                current = target;
                step = 0.0f;
            }
        }
        return current;
    }
    bool moving() const { return step != 0.0f; }
};

// A value that moves linearly to each new target over an exact number of samples, across render calls
// of any length, and lands on the target at that sample (no snapping tolerance, unlike LinearGlide, so
// small coefficients ramp as smoothly as large ones): the coefficient ramps of the voice filters.
struct SampleRamp
{
    float value = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int remaining = 0;

    void jump(float v)
    {
        value = target = v;
        step = 0.0f;
        remaining = 0;
    }
    void moveTo(float v, int samples)
    {
        if (v == target && (remaining > 0 || value == v))
            return;
        target = v;
        if (samples <= 0 || v == value)
        {
            jump(v);
            return;
        }
        remaining = samples;
        step = (v - value) / static_cast<float>(samples);
    }
    float next()
    {
        if (remaining > 0)
        {
            value = --remaining == 0 ? target : value + step;
        }
        return value;
    }
    // Moves on by `samples` samples without reading the values in between.
    void advance(int samples)
    {
        if (remaining <= 0 || samples <= 0)
            return;
        if (samples >= remaining)
        {
            jump(target);
            return;
        }
        remaining -= samples;
        value += step * static_cast<float>(samples);
    }
    bool moving() const { return remaining > 0; }
};

// ---- Mix laws -----------------------------------------------------------------------------------

struct DryWet
{
    float dry;
    float wet;
};

// The linear law: m <= 0.5: wet 2m, dry 1.414 - 1.656 m^2; above: wet 1.414 - 1.656 (1 - m)^2,
// dry 2 (1 - m).
inline DryWet equalPowerMix(double m)
{
    m = std::clamp(m, 0.0, 1.0);
    if (m <= 0.5)
        return {static_cast<float>(1.414 - 1.656 * m * m), static_cast<float>(2.0 * m)};
    double r = 1.0 - m;
    return {static_cast<float>(2.0 * r), static_cast<float>(1.414 - 1.656 * r * r)};
}

// The square law: m <= 0.5: wet 4 m^2, dry 1.414 - 6.624 m^4; above: wet 1.414 - 1.656 (1 - m)^2,
// dry 2 (1 - m).
inline DryWet equalPowerMixSquareLaw(double m)
{
    m = std::clamp(m, 0.0, 1.0);
    if (m <= 0.5)
    {
        double m2 = m * m;
        return {static_cast<float>(1.414 - 6.624 * m2 * m2), static_cast<float>(4.0 * m2)};
    }
    double r = 1.0 - m;
    return {static_cast<float>(2.0 * r), static_cast<float>(1.414 - 1.656 * r * r)};
}

// ---- Tails --------------------------------------------------------------------------------------

// An effect's tail: reset while the input is active or while the output is still audible; the effect
// stops processing when it has run out.
struct TailCounter
{
    static constexpr float kAudible = 0.000001f;

    int length = 0;
    int remaining = 0;

    void setLength(int samples) { length = std::max(samples, 0); }
    void restart() { remaining = length; }
    // After a block of n samples: input says whether the input was active, audible whether any output
    // sample exceeded kAudible. Returns true while the tail runs.
    bool update(bool input, bool audible, int n)
    {
        if (input || audible)
            remaining = length;
        else
            remaining = std::max(remaining - n, 0);
        return remaining > 0;
    }
    bool running() const { return remaining > 0; }
    void stop() { remaining = 0; }
};

inline bool anyAudible(const float* samples, int n)
{
    for (int i = 0; i < n; ++i)
        if (std::fabs(samples[i]) > TailCounter::kAudible)
            return true;
    return false;
}

// ---- Delay times -------------------------------------------------------------------------------

// A delay time in samples halved until it fits in `limit`, then held at `minimum` or more. A time that is
// not a number gives the minimum; an infinite one the limit (halving would never end).
inline double halveUntilFits(double samples, double limit, double minimum)
{
    if (!(samples == samples))
        return minimum;
    if (std::isinf(samples))
        samples = limit;
    // At most a few hundred halvings bring any finite double below a positive limit.
    for (int guard = 0; samples > limit && guard < 2100; ++guard)
        samples *= 0.5;
    return std::max(std::min(samples, limit), minimum);
}

// ---- Delay line ---------------------------------------------------------------------------------

// A circular delay line of a power-of-two size, allocated when audio is initialised. Reads are
// relative to the last written sample (delay 0 = that sample).
class DelayLine
{
public:
    // Message thread: room for at least maxDelay samples of delay.
    void allocate(int maxDelay)
    {
        int size = 1;
        while (size < maxDelay + 4)
            size <<= 1;
        if (size != capacity)
        {
            buffer = std::make_unique<float[]>(static_cast<size_t>(size));
            capacity = size;
            mask = size - 1;
        }
        clear();
    }
    void clear()
    {
        if (buffer)
            std::fill(buffer.get(), buffer.get() + capacity, 0.0f);
        writeIndex = 0;
    }
    int maxDelay() const { return capacity > 4 ? capacity - 4 : 0; }
    bool allocated() const { return capacity > 0; }

    void write(float x)
    {
        writeIndex = (writeIndex + 1) & mask;
        buffer[writeIndex] = x;
    }
    float read(int delay) const { return buffer[(writeIndex - delay) & mask]; }
    // Linear interpolation between whole delays.
    float readLinear(float delay) const
    {
        int whole = static_cast<int>(delay);
        float frac = delay - static_cast<float>(whole);
        float a = read(whole);
        float b = read(whole + 1);
        return a + (b - a) * frac;
    }

private:
    std::unique_ptr<float[]> buffer;
    int capacity = 0;
    int mask = 0;
    int writeIndex = 0;
};

// A Schroeder allpass over a line of its own: r = what the line took `delay` samples ago, y = g x + r,
// and the line takes x - g y. The line is sized once for the longest delay; the delay may change later.
class AllpassDelay
{
public:
    // Message thread: room for delays up to `length` samples.
    void init(int length, float feedback)
    {
        int size = 2;
        while (size < length + 1)
            size <<= 1;
        if (size != capacity)
        {
            buffer = std::make_unique<float[]>(static_cast<size_t>(size));
            capacity = size;
            mask = size - 1;
        }
        maxLength = std::max(length, 1);
        delay = maxLength;
        gain = feedback;
        clear();
    }
    void clear()
    {
        if (buffer)
            std::fill(buffer.get(), buffer.get() + capacity, 0.0f);
        position = 0;
    }
    void setDelay(int samples) { delay = std::clamp(samples, 1, maxLength); }
    void setFeedback(float g) { gain = g; }

    float process(float x) { return process(x, gain); }
    float process(float x, float g)
    {
        float r = buffer[(position - delay) & mask];
        float y = g * x + r;
        buffer[position] = x - g * y;
        position = (position + 1) & mask;
        return y;
    }
private:
    std::unique_ptr<float[]> buffer;
    int capacity = 0;
    int mask = 0;
    int maxLength = 1;
    int delay = 1;
    int position = 0;
    float gain = 0.0f;
};

// A delay tap that moves to a new whole-sample delay by crossfading linearly from the old read position
// to the new one over a fixed time, so that a changed delay never jumps or sweeps in pitch. A change that
// arrives during a fade starts once that fade has finished.
struct TapCrossfade
{
    int current = 0;
    int next = 0;
    int wanted = 0;
    float fade = 0.0f; // 0..1 across a fade
    float step = 1.0f;
    bool fading = false;

    void setFadeSamples(double samples) { step = static_cast<float>(1.0 / std::max(samples, 1.0)); }
    void jump(int delay)
    {
        current = next = wanted = delay;
        fading = false;
        fade = 0.0f;
    }
    void setTarget(int delay) { wanted = delay; }
    // Once per sample, before reading: starts or advances a fade.
    void advance()
    {
        if (!fading)
        {
            if (wanted == current)
                return;
            next = wanted;
            fading = true;
            fade = 0.0f;
        }
        fade += step;
        if (fade >= 1.0f)
        {
            current = next;
            fading = false;
            fade = 0.0f;
        }
    }
    // The tap's value from the two reads at `current` and `next`.
    float mix(float atCurrent, float atNext) const { return fading ? atCurrent + (atNext - atCurrent) * fade : atCurrent; }
};

// ---- Shapers and degraders ----------------------------------------------------------------------

// Reads a transfer-curve table of `size` points at a fractional position 0 .. size - 1 with four-point
// cubic (Catmull-Rom) interpolation. The table is taken as extended by repeating its end values, so
// the ends are flat and positions outside the table read the end value. The result passes through
// every point; between points it may overshoot their range by at most a quarter of a step.
inline float cubicTableRead(const float* table, int size, float position)
{
    if (size <= 1)
        return size == 1 ? table[0] : 0.0f;
    const float last = static_cast<float>(size - 1);
    if (!(position > 0.0f)) // also catches NaN
        return table[0];
    if (position >= last)
        return table[size - 1];
    const int i = static_cast<int>(position);
    const float t = position - static_cast<float>(i);
    const float p0 = table[i > 0 ? i - 1 : 0];
    const float p1 = table[i];
    const float p2 = table[i + 1];
    const float p3 = table[i + 2 < size ? i + 2 : size - 1];
    return p1 + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
}

// The lo-fi degrader's shape of a held value: `levels` quantisation steps per unit (2 .. 32768) moved
// by a bias, and the largest change from one held value to the next. At the top depth with almost
// free slew the input passes untouched.
struct LoFiShape
{
    float levels = 32768.0f;
    float bias = 0.0f;     // 0..1: the rounding point moves from nearest towards floor
    float maxChange = 1.0f;
    bool transparent = true;

    // "Bit Depth" v gives 2^(14 v + 1) levels, "Bit Bias" the bias, "Slew Rate" s the change
    // (0.8 s + 0.2)^4 per hold.
    static LoFiShape make(double bitDepth, double bitBias, double slewRate)
    {
        bitDepth = std::clamp(bitDepth, 0.0, 1.0);
        slewRate = std::clamp(slewRate, 0.0, 1.0);
        LoFiShape s;
        s.levels = static_cast<float>(std::exp2(14.0 * bitDepth + 1.0));
        s.bias = static_cast<float>(std::clamp(bitBias, 0.0, 1.0));
        double e = 0.8 * slewRate + 0.2;
        e *= e;
        s.maxChange = static_cast<float>(e * e);
        s.transparent = s.levels >= 32768.0f && slewRate >= 0.99;
        return s;
    }
};

// floor(x L + 0.5 - 0.5 bias) / L
inline float loFiQuantise(float x, float levels, float bias)
{
    return std::floor(x * levels + 0.5f - 0.5f * bias) / levels;
}

// The value moved from `previous` towards `value` by at most maxChange.
inline float slewLimit(float value, float previous, float maxChange)
{
    return std::clamp(value, previous - maxChange, previous + maxChange);
}

// The next held value of the lo-fi degrader for input x.
inline float loFiHold(float x, float previous, const LoFiShape& shape)
{
    if (shape.transparent)
        return x;
    return slewLimit(loFiQuantise(x, shape.levels, shape.bias), previous, shape.maxChange);
}

// A read head that glides to a target delay at a limited speed instead of jumping, so that the pitch
// follows the change of delay (flanger, chorus, rotary horn). Per output sample the head moves twice by
// nu (0.25..1 samples) while the writer moves one sample, and reads after each move; nu is chosen per
// block so that the head lands on its target at the end of the block unless the limits intervene.
struct GlidingReadHead
{
    static constexpr float kMinStep = 0.25f;
    static constexpr float kMaxStep = 1.0f;

    float delay = 1.0f; // behind the newest sample at the moment of reading
    float nu = 0.5f;

    void place(float d)
    {
        delay = d;
        nu = 0.5f;
    }
    void aim(float target, int n)
    {
        float v = 0.5f + (delay - target) / (2.0f * static_cast<float>(std::max(n, 1)));
        nu = std::clamp(v, kMinStep, kMaxStep);
    }
    // After the line was written once: the sum of the two interpolated reads of this sample. maxDelay
    // keeps the reads inside the line whatever the rounding did.
    float read(const DelayLine& line, float maxDelay)
    {
        delay += 1.0f - nu;
        float r1 = line.readLinear(std::clamp(delay, 0.0f, maxDelay));
        delay -= nu;
        float r2 = line.readLinear(std::clamp(delay, 0.0f, maxDelay));
        return r1 + r2;
    }
};

// ---- Windows ------------------------------------------------------------------------------------

inline float hannWindow(int i, int n)
{
    return static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * i / n));
}

inline float blackmanHarrisWindow(int i, int n)
{
    double x = kTwoPi * i / n;
    return static_cast<float>(0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2.0 * x) -
                              0.01168 * std::cos(3.0 * x));
}

// ---- Random numbers -----------------------------------------------------------------------------

// A small lock-free generator (xorshift32) for the audio thread: each owner keeps its own state, so
// nothing is shared between threads and nothing locks.
struct Random
{
    uint32_t state = 0x12345678u;

    explicit Random(uint32_t seed = 0x12345678u) : state(seed != 0 ? seed : 0x12345678u) {}
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // 0 .. 1
    float unipolar() { return static_cast<float>(next() / kTwoPow32); }
    // -1 .. 1
    float bipolar() { return static_cast<float>(2.0 * (next() / kTwoPow32) - 1.0); }
    // 0 .. 2^31 - 1, as the C library's rand().
    int nextInt() { return static_cast<int>(next() >> 1); }
};

// The engine's shared generator for places with no state of their own; relaxed atomics, never locks.
uint32_t randomNext();
inline float randomUnipolar()
{
    return static_cast<float>(randomNext() / kTwoPow32);
}
inline float randomBipolar()
{
    return static_cast<float>(2.0 * (randomNext() / kTwoPow32) - 1.0);
}

// ---- Denormals ----------------------------------------------------------------------------------

// Sets flush-to-zero and denormals-are-zero for the current thread while it lives; restores the
// previous mode. The engine's render calls hold one.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals();
    ~ScopedFlushDenormals();
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    unsigned int saved = 0;
};
} // namespace dsp
