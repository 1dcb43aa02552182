/*
 * Compresses a stereo bus with one shared gain. The peak of the two channels, scaled by the
 * inverse threshold, drives an attack/release envelope, and the envelope's level above 1 is raised
 * to a negative exponent to give the gain factor. retarget() turns the rows into coefficients and
 * glide targets, and it runs whenever the dirty flag is set. jumpToTargets() snaps the glides so
 * that a fresh start does not sweep from old values. While the bus is silent the envelope only
 * decays.
 */
#include "effects/EffectCompressor.h"

#include "effects/StereoPair.h"

#include "state/Context.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rows (v normalized): "Threshold" inverse level e^(6.908 - 6.908 v); "Ratio" 19 v^2 + 1, used as the
// exponent x = 1 / (19 v^2 + 1) - 1 of the level over the threshold, one lower with "Slam"; "Soft Knee"
// k = 1 - 10^(-v^2), added to the detector; "Attack", "Release": the attack and release formulas;
// "Output": make-up e^(2.303 v).
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectCompressor"),
    paramNormalized("Threshold", "dB", -60, 0.5, 0),
    paramSquared("Ratio", ": 1", 1, 0.4, 20),
    paramSquared("Soft Knee", "dB", 0, 0, 20),
    paramSwitch("Slam"),
    paramTime("Attack", "s", 0.001, 0.5, 1),
    paramTime("Release", "s", 0.01, 0.5, 10),
    paramNormalized("Output", "dB", 0, 0, 20),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectCompressor::kThreshold, "Threshold"},
                                 {EffectCompressor::kRatio, "Ratio"},
                                 {EffectCompressor::kSoftKnee, "Soft Knee"},
                                 {EffectCompressor::kSlam, "Slam"},
                                 {EffectCompressor::kAttack, "Attack"},
                                 {EffectCompressor::kRelease, "Release"},
                                 {EffectCompressor::kOutput, "Output"}}),
              "the row constants must name the rows in table order");

// The factor is level^exponent above the threshold (level > 1) and 1 otherwise; with an exponent
// of at most 0 it never exceeds 1. For example, exponent -0.7525 at level 2 gives 0.594, so the
// output level is 1.19 = 2^(1/4.04).
float powerLawFactor(float level, float exponent)
{
    return level > 1.0f ? std::exp(exponent * std::log(level)) : 1.0f;
}
} // namespace

EffectCompressor::EffectCompressor(Module* parent) : Effect(parent, Silence::Stops)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectCompressor::parameterTable()
{
    return kTable;
}

void EffectCompressor::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context != nullptr)
        sampleRate = context->sampleRate;
    envelope = 0.0f;
    meter = 0.0f;
    // retarget() below applies the rows now, so a pending flag has nothing left to do.
    dirty.store(false, std::memory_order_relaxed);
    retarget();
    // The glides start at their targets, with no sweep from earlier values.
    jumpToTargets();
}

void EffectCompressor::retarget()
{
    using StereoPair::row;
    attack = static_cast<float>(dsp::attackCoefficient(row(this, kAttack), sampleRate));
    release = static_cast<float>(dsp::releaseCoefficient(row(this, kRelease), sampleRate));
    threshold.setTarget(static_cast<float>(dsp::thresholdInverse(row(this, kThreshold))), glideRate);
    const double k = row(this, kSoftKnee);
    // k = 0 gives a knee of 0 (hard) and k = 1 gives 0.9. Added to the envelope, it lifts the
    // level that reaches powerLawFactor, so compression begins below the threshold.
    knee.setTarget(static_cast<float>(1.0 - std::pow(10.0, -k * k)), glideRate);
    const double r = row(this, kRatio);
    // Ratio row 0.4 gives 19 x 0.16 + 1 = 4.04:1 and an exponent of 1/4.04 - 1 = -0.7525. Slam
    // takes one more off (-1.7525), so the output falls as the input rises over the threshold:
    // level 2 gives 2 x 0.297 = 0.59.
    exponent.setTarget(static_cast<float>(1.0 / (19.0 * r * r + 1.0) - 1.0 - (getInt(kSlam) != 0 ? 1.0 : 0.0)),
                       glideRate);
    makeup.setTarget(static_cast<float>(dsp::makeupGain(row(this, kOutput))), glideRate);
}

void EffectCompressor::jumpToTargets()
{
    for (dsp::LinearGlide* g : {&threshold, &knee, &exponent, &makeup})
        g->jump(g->target);
}

// Audio thread.
bool EffectCompressor::renderSilence(Bus* bus, int n)
{
    if (dirty.exchange(false, std::memory_order_relaxed))
        retarget();
    // Silence: the envelope, and with it the gain reduction and the meter, decays until it has gone.
    const float decay = StereoPair::decayThroughSilence(bus, n, release, meter);
    // The envelope shrinks by the decay of the silent block, so compression starts from a lowered
    // state when sound returns. The call returns true while the meter is still above zero.
    envelope = dsp::flushTiny(envelope * decay);
    return meter > 0.0f;
}

// Audio thread.
void EffectCompressor::renderAudio(Bus* bus, int n)
{
    if (dirty.exchange(false, std::memory_order_relaxed))
        retarget();
    if (isFirstRender())
    {
        // A first render after a restart starts the glides at their targets again.
        jumpToTargets();
    }
    StereoPair::claim(bus, n);

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    float e = envelope, factor = 1.0f;
    for (int i = 0; i < n; ++i)
    {
        // Peak of the two channels relative to the threshold, so 1 means exactly at the threshold.
        const float level = std::max(std::fabs(left[i] + dsp::kDenormalOffset), std::fabs(right[i])) * threshold.next();
        // Rising levels use the attack coefficient and falling levels the release coefficient.
        e += (level - e) * (level > e ? attack : release);
        factor = powerLawFactor(e + knee.next(), exponent.next());
        const float gain = makeup.next() * factor;
        left[i] *= gain;
        right[i] *= gain;
    }
    envelope = e;
    // factor starts at 1, so a block of zero samples leaves the meter at 0.
    meter = 1.0f - factor;
}
