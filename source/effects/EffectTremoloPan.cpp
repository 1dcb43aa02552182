/*
 * Shapes a per-channel gain cycle and multiplies channels 0 and 1 of the bus by it, block by
 * block. design() turns the rows into the rate, depth, phase offset, spread and the segment bounds
 * and curves that shape() evaluates. renderAudio runs design() when a row changed or on a first
 * render, then advances or transport-locks the phase and derives one target gain per channel. Each
 * target is reached through a linear ramp followed by a one-pole follower, whose values, like the
 * phase, carry from block to block.
 */
#include "effects/EffectTremoloPan.h"

#include "state/Context.h"
#include "effects/StereoPair.h"
#include "effects/EffectTransport.h"

#include <cmath>

namespace
{
// "Rate": 0.05 e^(5.99146 v) cycles per second, or per beat with "Sync" "per beat". "Depth": gain =
// 1 - depth (1 - shape). "Symmetry" S, "Attack" A, "Release" R: the cycle is high until S (1 - A),
// falls over R (1 - S), is low until 1 - A S and rises to the end. The curve rows pick a cubic between
// u^3, u, 1 - (1 - u)^3 and 3u^2 - 2u^3. "Phase": the cycle's start (0..360 deg); "Spread": the right
// channel's lag (0..360 deg).
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectTremoloPan"),
    paramFrequency("Rate", nullptr, 0.05, 0.616, 20),
    paramChoice("Sync", "Hz|per beat", 1),
    paramPercent("Depth", 1),
    paramPercent("Symmetry", 0.5),
    paramPercent("Attack", 0.5),
    paramNormalized("Attack Curve", nullptr, -1, 0.667, 2),
    paramPercent("Release", 0.5),
    paramNormalized("Release Curve", nullptr, -1, 0.667, 2),
    paramNormalized("Phase", "deg", 0, 0, 360),
    paramNormalized("Spread", "deg", 0, 0, 360),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectTremoloPan::kRate, "Rate"},
                                 {EffectTremoloPan::kSync, "Sync"},
                                 {EffectTremoloPan::kDepth, "Depth"},
                                 {EffectTremoloPan::kSymmetry, "Symmetry"},
                                 {EffectTremoloPan::kAttack, "Attack"},
                                 {EffectTremoloPan::kAttackCurve, "Attack Curve"},
                                 {EffectTremoloPan::kRelease, "Release"},
                                 {EffectTremoloPan::kReleaseCurve, "Release Curve"},
                                 {EffectTremoloPan::kPhase, "Phase"},
                                 {EffectTremoloPan::kSpread, "Spread"}}),
              "the row constants must name the rows in table order");

// The cubic shapes k1 u + k2 u^2 + k3 u^3 between which the curve rows move.
constexpr float kCurves[4][3] = {{0, 0, 1}, {1, 0, 0}, {3, -3, 1}, {0, 3, -2}};

// Example: v = 0.667 gives position 2.0003, so i = 2 and frac ≈ 0.0003, nearly the {3, -3, 1}
// curve, the members' default. Scaling by 2.999 keeps i + 1 within the four rows.
void curveFor(double v, float out[3])
{
    const double position = 2.999 * dsp::unit(v);
    const int i = std::min(static_cast<int>(position), 2);
    const float frac = static_cast<float>(position - i);
    for (int k = 0; k < 3; ++k)
        out[k] = kCurves[i][k] + frac * (kCurves[i + 1][k] - kCurves[i][k]);
}

// Horner form. Every row of kCurves, and so every blend of two rows, has coefficients summing to
// 1, so each curve runs from 0 at u = 0 to 1 at u = 1 and meets the flat segments without a jump.
float cubic(const float k[3], float u)
{
    return ((k[2] * u + k[1]) * u + k[0]) * u;
}

// A tiny negative x such as -1e-17 gives x - floor(x) = 1.0 after rounding, which is folded to 0
// to keep the result in [0, 1).
double wrapUnit(double x)
{
    x -= std::floor(x);
    return x >= 1.0 ? 0.0 : x;
}
} // namespace

EffectTremoloPan::EffectTremoloPan(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectTremoloPan::parameterTable()
{
    return kTable;
}

double EffectTremoloPan::cycleRate() const
{
    // v = 0 gives 0.05 and v = 1 about 20. For example, v = 0.5 gives about 1.0, which "per beat"
    // rounds to 24 / 24. The max keeps the synced rate at least 1/24 per beat.
    double r = 0.05 * std::exp(5.99146 * dsp::unit(modulatedReal(kRate)));
    if (getInt(kSync) == kPerBeat)
        r = std::max(std::round(r * 24.0), 1.0) / 24.0;
    return r;
}

void EffectTremoloPan::design()
{
    synced = getInt(kSync) == kPerBeat;
    rate = cycleRate();
    depth = static_cast<float>(dsp::unit(modulatedReal(kDepth)));
    phaseOffset = dsp::unit(modulatedReal(kPhase));
    spread = dsp::unit(modulatedReal(kSpread));
    const double S = dsp::unit(modulatedReal(kSymmetry));
    const double A = dsp::unit(modulatedReal(kAttack));
    const double R = dsp::unit(modulatedReal(kRelease));
    // Example with S = A = R = 0.5: high until 0.25, falling from 0.25 to 0.5, low until 0.75,
    // then rising to 1.
    highEnd = S * (1.0 - A);
    fallLength = R * (1.0 - S);
    lowEnd = 1.0 - A * S;
    curveFor(modulatedReal(kAttackCurve), attackCurve);
    curveFor(modulatedReal(kReleaseCurve), releaseCurve);
}

float EffectTremoloPan::shape(double p) const
{
    // A zero-length segment is skipped by its comparison, so fallLength = 0 or lowEnd = 1 never
    // reaches a division for p below 1.
    if (p < highEnd)
        return 1.0f;
    const double fallEnd = highEnd + fallLength;
    if (p < fallEnd)
        return 1.0f - cubic(releaseCurve, static_cast<float>((p - highEnd) / fallLength));
    if (p < lowEnd)
        return 0.0f;
    return cubic(attackCurve, static_cast<float>((p - lowEnd) / (1.0 - lowEnd)));
}

void EffectTremoloPan::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context != nullptr)
        setTailLength(static_cast<int>(kTailSeconds * context->sampleRate));
    dirty.store(true, std::memory_order_relaxed);
}

void EffectTremoloPan::renderAudio(Bus* bus, int n)
{
    // Rows set before or between runs take effect here rather than staying at the members'
    // defaults.
    if (dirty.exchange(false, std::memory_order_relaxed) || isFirstRender())
        design();
    const bool first = isFirstRender();
    const double fs = context->sampleRate;

    if (synced)
    {
        // Locked to the bar: the phase follows the transport; without a tempo it holds where it is.
        const EffectTransport transport = EffectTransport::at(*context, n);
        // Example: rate 0.5 per beat, position 3 beats, offset 0.25 gives wrapUnit(1.75) = 0.75.
        // Without a valid transport the phase keeps its last value.
        if (transport.valid)
            phase = wrapUnit(transport.position * rate + phaseOffset);
    }
    else if (first)
    {
        phase = phaseOffset;
    }
    else
    {
        // Advances by the block's n samples at rate cycles per second.
        phase = wrapUnit(phase + n * rate / fs);
    }

    // Depth 0 leaves a gain of 1, depth 1 follows the shape fully. The right channel reads the
    // cycle spread later, so 0.5 (180 deg) gives it the opposite level.
    const float gl = 1.0f - depth * (1.0f - shape(phase));
    const float gr = spread == 0.0 ? gl : 1.0f - depth * (1.0f - shape(wrapUnit(phase - spread)));
    const float targets[2] = {gl, gr};
    // A first render starts both smoothers at the targets, so no fade runs from stale gains.
    if (first)
    {
        for (int c = 0; c < 2; ++c)
            ramp[c] = follower[c] = targets[c];
    }

    // At 48000 Hz the coefficient is about 0.083; the cap at 1 makes the follower pass the ramp
    // straight through at very low rates.
    const float coefficient = static_cast<float>(std::min(kFollowerHz / fs, 1.0));
    for (int c = 0; c < 2; ++c)
    {
        float* x = bus->channels[c];
        // Each sample moves the ramp by a 64th of the gap it had at the block start.
        const float step = (targets[c] - ramp[c]) / kRampSamples;
        float r = ramp[c];
        float y = follower[c];
        for (int i = 0; i < n; ++i)
        {
            r += step;
            y += coefficient * (r - y);
            x[i] *= y;
        }
        ramp[c] = r;
        follower[c] = y;
    }

    // Every sample of both channels was multiplied above, so both are marked active without
    // clearing.
    StereoPair::markActive(bus);
}
