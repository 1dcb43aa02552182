#pragma once

// Constants, the denormal guard values and the laws that turn normalized rows into frequencies, gains and
// times. Part of the shared DSP building blocks (DspHelpers.h).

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

// A normalized row's value as the formulas may trust it, 0..1: rows written from outside (paths,
// scripts, modulation) are finite but not range-checked.
inline double unit(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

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
} // namespace dsp
