#pragma once

#include <cmath>
#include <cstdint>

// Elementary functions made only of +, -, *, / and the library operations that are exact by
// definition (floor, ldexp, frexp, sqrt). The synthesiser uses these instead of the C library's sin,
// exp or tanh, whose last bits differ between library versions, so that every sound comes out bit
// for bit the same on any machine that does plain IEEE double arithmetic.
namespace dmath
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 6.28318530717958647692;
constexpr double kLn2 = 0.69314718055994530942;
constexpr double kLn10 = 2.30258509299404568402;

// sin(2 pi * cycles). Reduced to a quarter period, then an odd Taylor polynomial to x^17 (error
// below 1e-13 on [-pi/2, pi/2]).
inline double sinCycles(double cycles)
{
    double r = cycles - std::floor(cycles + 0.5); // [-0.5, 0.5)
    if (r > 0.25)
        r = 0.5 - r;
    else if (r < -0.25)
        r = -0.5 - r;
    const double x = r * kTwoPi;
    const double x2 = x * x;
    return x * (1.0 + x2 * (-1.0 / 6.0 + x2 * (1.0 / 120.0 + x2 * (-1.0 / 5040.0 + x2 * (1.0 / 362880.0 +
                x2 * (-1.0 / 39916800.0 + x2 * (1.0 / 6227020800.0 + x2 * (-1.0 / 1307674368000.0 +
                x2 * (1.0 / 355687428096000.0)))))))));
}

inline double sin(double x) { return sinCycles(x / kTwoPi); }
inline double cos(double x) { return sinCycles(x / kTwoPi + 0.25); }
inline double tan(double x) { return sin(x) / cos(x); }

// e^x: x = k ln2 + r with |r| <= ln2 / 2, e^r by Taylor to r^13, then scaled by 2^k exactly.
inline double exp(double x)
{
    if (x < -745.0)
        return 0.0;
    if (x > 709.0)
        return HUGE_VAL;
    const double k = std::floor(x / kLn2 + 0.5);
    const double r = x - k * kLn2;
    const double p = 1.0 + r * (1.0 + r * (1.0 / 2.0 + r * (1.0 / 6.0 + r * (1.0 / 24.0 + r * (1.0 / 120.0 +
                     r * (1.0 / 720.0 + r * (1.0 / 5040.0 + r * (1.0 / 40320.0 + r * (1.0 / 362880.0 +
                     r * (1.0 / 3628800.0 + r * (1.0 / 39916800.0 + r * (1.0 / 479001600.0 +
                     r * (1.0 / 6227020800.0)))))))))))));
    return std::ldexp(p, int(k));
}

// Natural logarithm: x = m 2^e with m in [sqrt(1/2), sqrt(2)), log m = 2 atanh((m - 1) / (m + 1)).
inline double log(double x)
{
    if (!(x > 0.0))
        return -HUGE_VAL;
    int e = 0;
    double m = std::frexp(x, &e);
    if (m < 0.70710678118654752440)
    {
        m *= 2.0;
        --e;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double series = 1.0 / 25.0;
    for (int n = 23; n >= 1; n -= 2)
        series = series * s2 + 1.0 / n;
    return 2.0 * s * series + e * kLn2;
}

inline double tanh(double x)
{
    if (x > 20.0)
        return 1.0;
    if (x < -20.0)
        return -1.0;
    if (x > -1e-5 && x < 1e-5)
        return x;
    const double e2 = exp(2.0 * x);
    return (e2 - 1.0) / (e2 + 1.0);
}

inline double dbToGain(double db) { return exp(db * kLn10 / 20.0); }
inline double gainToDb(double gain) { return gain > 0.0 ? 20.0 * log(gain) / kLn10 : -999.0; }

// Per-sample factor of an exponential decay with time constant tau seconds at the given rate.
inline double decayFactor(double tauSeconds, double rate) { return exp(-1.0 / (tauSeconds * rate)); }
} // namespace dmath
