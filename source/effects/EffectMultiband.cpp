/*
 * Splits the stereo input into three bands with the crossover's filters, scales each band by its
 * drive, holds it down with its own smoothed limiter gain and sums the bands again. retarget turns
 * the rows into targets and runs on the audio thread whenever dirty is set, while jumpToTargets
 * snaps every glide, rebuilds the crossover coefficients and resets the filter state. initAudio
 * and the first render both jump, so no block sweeps in from stale values. renderSilence keeps the
 * bus awake until every limiter gain has recovered to 1, and meter holds 1 minus each gain for
 * getGainReduction.
 */
#include "effects/EffectMultiband.h"

#include "effects/EffectCrossover.h"
#include "effects/StereoPair.h"

#include "state/Context.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rows (v normalized, T = 1 / sample rate): "Low/Mid/High Drive" e^(2.773 v) (0..24 dB); "Low/Mid/High
// Out" v^3; "Low/Mid/High Attack" 1 - e^(-e^(12 - 10 v) T); "Low/Mid/High Release" 1 - e^(-e^(4.5 - 6.7 v) T);
// "Low Freq", "High Freq", "Slope": the crossover's band split; "Soft Knee" kappa added to the band peaks
// (3 kappa - 3 with "Overshoot", which lets peaks pass up to 4 - 3 kappa before limiting).
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectMultiband"),
    paramNormalized("Low Drive", "dB", 0, 0.5, 24),
    paramNormalized("Mid Drive", "dB", 0, 0.5, 24),
    paramNormalized("High Drive", "dB", 0, 0.5, 24),
    paramVolume("Low Out", 0.79),
    paramVolume("Mid Out", 0.79),
    paramVolume("High Out", 0.79),
    paramTime("Low Attack", "ms", 0.001, 0.5, 250),
    paramTime("Mid Attack", "ms", 0.001, 0.5, 250),
    paramTime("High Attack", "ms", 0.001, 0.5, 250),
    paramTime("Low Release", "s", 0.01, 0.5, 10),
    paramTime("Mid Release", "s", 0.01, 0.5, 10),
    paramTime("High Release", "s", 0.01, 0.5, 10),
    paramFrequency("Low Freq", "Hz", 50, 0.5, 800),
    paramFrequency("High Freq", "Hz", 500, 0.5, 8000),
    paramChoice("Slope", "6 dB/oct|12 dB/oct|24 dB/oct", 0),
    paramPercent("Soft Knee", 0),
    paramSwitch("Overshoot"),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectMultiband::kLowDrive, "Low Drive"},
                                 {EffectMultiband::kMidDrive, "Mid Drive"},
                                 {EffectMultiband::kHighDrive, "High Drive"},
                                 {EffectMultiband::kLowOut, "Low Out"},
                                 {EffectMultiband::kMidOut, "Mid Out"},
                                 {EffectMultiband::kHighOut, "High Out"},
                                 {EffectMultiband::kLowAttack, "Low Attack"},
                                 {EffectMultiband::kMidAttack, "Mid Attack"},
                                 {EffectMultiband::kHighAttack, "High Attack"},
                                 {EffectMultiband::kLowRelease, "Low Release"},
                                 {EffectMultiband::kMidRelease, "Mid Release"},
                                 {EffectMultiband::kHighRelease, "High Release"},
                                 {EffectMultiband::kLowFreq, "Low Freq"},
                                 {EffectMultiband::kHighFreq, "High Freq"},
                                 {EffectMultiband::kSlope, "Slope"},
                                 {EffectMultiband::kSoftKnee, "Soft Knee"},
                                 {EffectMultiband::kOvershoot, "Overshoot"}}),
              "the row constants must name the rows in table order");

// The tolerance handed to each corner glide's advance is this fraction of its target, e.g. 0.08 Hz
// for an 800 Hz corner.
constexpr double kRelativeSnap = 0.0001;
} // namespace

EffectMultiband::EffectMultiband(Module* parent) : Effect(parent, Silence::Stops)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectMultiband::parameterTable()
{
    return kTable;
}

void EffectMultiband::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    // Without a context the previous rate, 44100 at first, stays in use.
    if (context != nullptr)
        sampleRate = context->sampleRate;
    // Cleared before retarget, which reads every row anyway.
    dirty.store(false, std::memory_order_relaxed);
    // Set before retarget so that its slope comparison finds no change; jumpToTargets resets the
    // channels in any case.
    slope = StereoPair::choice(this, kSlope, dsp::CrossoverCoefficients::k24dB);
    retarget();
    jumpToTargets();
    // Limiters start with no gain reduction and meters at zero.
    for (Band& b : band)
        b.gain = 1.0f;
    for (float& m : meter)
        m = 0.0f;
}

void EffectMultiband::retarget()
{
    using StereoPair::row;
    const int newSlope = StereoPair::choice(this, kSlope, dsp::CrossoverCoefficients::k24dB);
    // Filter state built for one slope is not carried into another.
    if (newSlope != slope)
    {
        slope = newSlope;
        for (dsp::CrossoverChannel& ch : channel)
            ch.reset();
    }
    lowHz.target = EffectCrossover::lowCornerHz(row(this, kLowFreq));
    highHz.target = EffectCrossover::highCornerHz(row(this, kHighFreq));
    const double T = 1.0 / sampleRate;
    for (int k = 0; k < 3; ++k)
    {
        Band& b = band[k];
        const double out = row(this, kLowOut + k);
        // Worked values: v = 1 gives e^2.773, about 16 (24 dB); v = 0.5 gives about 4 (12 dB).
        b.drive.setTarget(static_cast<float>(std::exp(2.773 * row(this, kLowDrive + k))), glideRate);
        b.output.setTarget(static_cast<float>(out * out * out), glideRate);
        // A per-sample one-pole coefficient for a rate of e^(12 - 10 v) per second: v = 0 at 44.1
        // kHz gives 1 - e^(-3.69), about 0.975, so attack is near instant.
        b.attack = static_cast<float>(1.0 - std::exp(-std::exp(12.0 - 10.0 * row(this, kLowAttack + k)) * T));
        b.release = static_cast<float>(1.0 - std::exp(-std::exp(4.5 - 6.7 * row(this, kLowRelease + k)) * T));
    }
    const double kappa = row(this, kSoftKnee);
    // With Overshoot, kappa = 0.5 gives knee -1.5, so limiting starts only above a peak of 2.5.
    knee = static_cast<float>(getInt(kOvershoot) != 0 ? 3.0 * kappa - 3.0 : kappa);
}

void EffectMultiband::jumpToTargets()
{
    lowHz.jump(lowHz.target);
    highHz.jump(highHz.target);
    coefficients = dsp::CrossoverCoefficients::make(lowHz.current, highHz.current, sampleRate);
    for (Band& b : band)
    {
        b.drive.jump(b.drive.target);
        b.output.jump(b.output.target);
    }
    for (dsp::CrossoverChannel& ch : channel)
        ch.reset();
}

// Audio thread.
bool EffectMultiband::renderSilence(Bus* bus, int n)
{
    // exchange reads and clears the flag in one step, so a set made in between is not lost.
    if (dirty.exchange(false, std::memory_order_relaxed))
        retarget();
    // Silence: the limiters recover; the bus stays awake until they have.
    float sum = 0.0f;
    for (const Band& b : band)
        sum += b.gain;
    // Each gain is at most 1, so a sum of 3 means all have recovered: the meters read zero and
    // returning false lets the bus sleep.
    if (sum >= 3.0f)
    {
        for (float& m : meter)
            m = 0.0f;
        return false;
    }
    for (int k = 0; k < 3; ++k)
    {
        // During silence the gain climbs by n times release per block, e.g. 64 × 0.001 = 0.064, a
        // linear step rather than the per-sample approach in renderAudio, clamped at 1.
        band[k].gain = std::min(band[k].gain + static_cast<float>(n) * band[k].release, 1.0f);
        meter[k] = 1.0f - band[k].gain;
    }
    StereoPair::claim(bus, n);
    return true;
}

// Audio thread.
void EffectMultiband::renderAudio(Bus* bus, int n)
{
    if (dirty.exchange(false, std::memory_order_relaxed))
        retarget();
    if (isFirstRender())
    {
        jumpToTargets();
    }
    // Coefficients are rebuilt once per block, and only while a corner is still gliding.
    if (!lowHz.settled() || !highHz.settled())
    {
        const double fraction = n * static_cast<double>(glideRate);
        lowHz.advance(fraction, lowHz.target * kRelativeSnap);
        highHz.advance(fraction, highHz.target * kRelativeSnap);
        coefficients = dsp::CrossoverCoefficients::make(lowHz.current, highHz.current, sampleRate);
    }
    StereoPair::claim(bus, n);

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    // Filter state is worked on in locals and written back after flush.
    dsp::CrossoverChannel chL = channel[0], chR = channel[1];
    for (int i = 0; i < n; ++i)
    {
        const dsp::CrossoverChannel::Bands l = chL.tick(left[i], slope, coefficients);
        const dsp::CrossoverChannel::Bands r = chR.tick(right[i], slope, coefficients);
        const float inL[3] = {l.low, l.mid, l.high};
        const float inR[3] = {r.low, r.mid, r.high};
        float outL = 0.0f, outR = 0.0f;
        for (int k = 0; k < 3; ++k)
        {
            Band& b = band[k];
            const float drive = b.drive.next();
            const float dl = inL[k] * drive, dr = inR[k] * drive;
            // One detector per band follows the louder channel, so both channels get the same
            // gain. Example: drive 4, sample 0.5, knee 0 gives d = 2 and a target of 0.5.
            const float d = std::max(std::fabs(dl), std::fabs(dr)) + knee;
            const float target = d > 1.0f ? 1.0f / d : 1.0f;
            // A rising target moves at the release rate and a falling one at the attack rate.
            b.gain += (target - b.gain) * (target >= b.gain ? b.release : b.attack);
            const float g = b.output.next() * b.gain;
            outL += g * dl;
            outR += g * dr;
        }
        left[i] = outL;
        right[i] = outR;
    }
    chL.flush();
    chR.flush();
    channel[0] = chL;
    channel[1] = chR;
    for (int k = 0; k < 3; ++k)
        meter[k] = 1.0f - band[k].gain;
}
