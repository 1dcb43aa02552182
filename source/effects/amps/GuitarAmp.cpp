/*
 * Resets an amp model and reapplies its period and five 0..1 controls, redoing coefficient work
 * only when the period or a control changes.
 */
#include "effects/amps/GuitarAmp.h"

void GuitarAmp::init(float samplePeriod)
{
    const double period = samplePeriod;
    clearState();
    // Only a new period recomputes: the period coefficients first, then the parameter
    // coefficients, which may also depend on T.
    if (period != T)
    {
        T = period;
        computeCoefficients();
        computeParameters();
    }
}

void GuitarAmp::setParameter(int index, float value)
{
    const double v = std::clamp(static_cast<double>(value), 0.0, 1.0);
    switch (index)
    {
    case kGain:
        G = v;
        break;
    case kBass:
        B = v;
        break;
    case kMid:
        M = v;
        break;
    case kTreble:
        R = v;
        break;
    case kVolume:
        L = v;
        break;
    default:
        return;
    }
    computeParameters();
}

void QuarterBandFilter::init()
{
    x1 = x2 = a1 = a2 = z1 = b1 = b2 = 0.0f;
}
