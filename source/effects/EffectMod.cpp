/*
 * Turns one of a set of sources (a constant, pitch bend, aftertouch, a MIDI CC, the effect bus's
 * envelope follower or the previous modulator's value) into an offset on one Normalized row of the
 * parent effect, optionally through a stepped LFO. The constructor builds the "Dest" choices from
 * the parent's Normalized rows. Each block, renderAudio smooths the source, optionally replaces it
 * with the LFO's step level, and adds it times depth to a base value. That base is the previous
 * modulator's output when chained, so several modulators on one row add up in order. Only the last
 * in the chain clamps the sum to 0..1 and writes it to the effect.
 */
#include "effects/EffectMod.h"

#include "audio/DspHelpers.h"
#include "state/Context.h"
#include "state/RenderServices.h"
#include "effects/Effect.h"
#include "effects/EffectBus.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param kEffectModTable[] = {
    paramModuleName("EffectMod"),
    paramSwitch("Active", 1),
    paramChoice("Source", "Constant|Pitch Bend|Aftertouch|MIDI CC|Env Follower|Prev Mod", 0),
    paramInteger("CC", 1, 1, 127),
    paramTime("Smooth", "s", 0.01, 0, 10),
    paramSwitch("LFO", 0),
    paramRealArray("Steps", nullptr, -1, 0, 1, 0, Param::kDisplayLinear2),
    paramInteger("Start", 0, 0, 128),
    paramInteger("Length", 1, 16, 128),
    paramFrequency("Rate", nullptr, 0.01, 0.5, 100),
    paramChoice("Sync", "per sec|per beat", 0),
    paramSwitch("Retrig", 1),
    paramPercent("Randomize", 0),
    paramPercent("Ramp", 1.0),
    paramFrequency("Rate Mod", "x", 0.01, 0.5, 100),
    paramNormalized("Depth Mod", "%", -100, 0.5, 100),
    paramSwitch("Invert", 0),
    paramSquared("Depth", "%", 0, 0.5, 100),
    // Re-pointing a modulator changes what the audio thread writes: "Dest" is written under the lock.
    paramInteger("Dest", 0, 0, 0, nullptr, Param::kDisplayLinear0, nullptr, Param::kNeedsLock),
    paramEnd(),
};

static_assert(rowsMatch(kEffectModTable, 1, {{EffectMod::kActive, "Active"},
                                             {EffectMod::kSource, "Source"},
                                             {EffectMod::kCC, "CC"},
                                             {EffectMod::kSmooth, "Smooth"},
                                             {EffectMod::kLFO, "LFO"},
                                             {EffectMod::kSteps, "Steps"},
                                             {EffectMod::kStart, "Start"},
                                             {EffectMod::kLength, "Length"},
                                             {EffectMod::kRate, "Rate"},
                                             {EffectMod::kSync, "Sync"},
                                             {EffectMod::kRetrig, "Retrig"},
                                             {EffectMod::kRandomize, "Randomize"},
                                             {EffectMod::kRamp, "Ramp"},
                                             {EffectMod::kRateMod, "Rate Mod"},
                                             {EffectMod::kDepthMod, "Depth Mod"},
                                             {EffectMod::kInvert, "Invert"},
                                             {EffectMod::kDepth, "Depth"},
                                             {EffectMod::kDest, "Dest"}}),
              "the row constants must name the rows in table order");

constexpr int kLastStepIndex = EffectMod::kMaxSteps - 1;
} // namespace

EffectMod::EffectMod(Module* parent) : Module(parent)
{
    table.assign(std::begin(kEffectModTable), std::end(kEffectModTable));
    // "Dest" option i names row destRows[i], so the choice list and this vector must be built in
    // the same order; with no Normalized rows the option list stays null and the maximum is 0.
    if (auto* effect = dynamic_cast<Effect*>(parent))
    {
        const Param* rows = effect->getParameterList();
        for (int row = 0; row < effect->getNumParameters(); ++row)
        {
            if (rows[row].type != Param::Normalized)
                continue;
            if (!destOptions.empty())
                destOptions += '|';
            destOptions += rows[row].name;
            destRows.push_back(row);
        }
    }
    Param& dest = table[kDest];
    dest.options = destOptions.empty() ? nullptr : destOptions.c_str();
    dest.max = destRows.empty() ? 0 : static_cast<double>(destRows.size() - 1);
    initParams(table.data(), nullptr, true);
}

EffectMod::~EffectMod()
{
    // The parent effect's row may point at our base; let the effect rebuild its chains without us.
    if (connected != nullptr)
        connected->connectModulators(this);
}

void EffectMod::setParameter(int index, ParamValue& value)
{
    Module::setParameter(index, value);
    switch (index)
    {
    case kSmooth:
        setSmoothing();
        break;
    case kRate:
    case kSync:
    case kRateMod:
        setRate();
        break;
    case kLength:
        setNumSteps(getInt(kLength));
        break;
    case kDepthMod:
    {
        double v = getReal(kDepthMod);
        // Maps 0..1 to -1..1 with 0 at the centre: v = 0 gives -1, v = 0.5 gives 0.25 * 4 - 1 = 0,
        // v = 1 gives 1.
        depthMod = v * v * (6.0 - 4.0 * v) - 1.0;
        break;
    }
    case kDepth:
    case kInvert:
    {
        double d = getReal(kDepth);
        // Squaring gives finer control near zero; "Invert" only flips the sign, so depth stays in
        // -1..1 when "Depth" is in 0..1.
        depth = getInt(kInvert) != 0 ? -d * d : d * d;
        break;
    }
    case kDest:
        connectToDest();
        break;
    default:
        break;
    }
}

int EffectMod::destinationRow(int option) const
{
    return option >= 0 && option < static_cast<int>(destRows.size()) ? destRows[static_cast<size_t>(option)] : -1;
}

int EffectMod::listLimit(int row) const
{
    return row == kSteps ? kMaxSteps : Module::listLimit(row);
}

void EffectMod::connectToDest()
{
    auto* effect = dynamic_cast<Effect*>(getParent());
    if (effect == nullptr)
        return;
    int position = 0;
    // Only a modulator held in the effect's modulator list rebuilds the chains; one held elsewhere
    // leaves them alone.
    if (effect->findChild(this, position) != Effect::kEffectMods)
        return;
    effect->connectModulators();
}

void EffectMod::initAudio(Context* newContext)
{
    if (newContext != nullptr)
        context = newContext;
    connectToDest();
    // Start settled on the source, so a steady source gives a steady value from the first block.
    // The offset keeps the smoothed value from decaying into denormals.
    smoothed = sourceValue() + dsp::kDenormalOffset;
    modulation = 0;
    retriggerLFO(false);
}

void EffectMod::setRate()
{
    // e^9.210340372 is about 10000, so the rate spans 0.01 at v = 0, 1 at v = 0.5 and 100 at v =
    // 1.
    double r = std::exp(9.210340372 * getReal(kRate)) * 0.01;
    if (getInt(kSync) == 1)
        r = dsp::musicalRatio(r);
    rate = r;
    double offset = getReal(kRateMod) - 0.5;
    // A small dead zone around the centre turns rate modulation off; at v = 1 the offset is 4.605,
    // so a smoothed source of 1 multiplies the rate by e^4.605, about 100.
    rateMod = std::fabs(offset) <= 0.0005 ? 0.0 : offset * 9.21034;
}

void EffectMod::setSmoothing()
{
    // v = 0 gives e^-4.605, about 0.01 s, and v = 1 gives e^2.304, about 10 s.
    smoothSeconds = std::exp(6.909 * getReal(kSmooth) - 4.605);
}

void EffectMod::setNumSteps(int steps)
{
    numSteps = std::clamp(steps, 1, kMaxSteps);
    if (stepIndex >= numSteps)
        stepIndex %= numSteps;
}

void EffectMod::seedRandom(uint32_t seed)
{
    // A xorshift state of zero stays zero forever, so a zero seed is replaced.
    randomState = seed != 0 ? seed : 0x9e3779b9u;
}

double EffectMod::stepValue(int step) const
{
    // The index is "Start" plus the step, clamped to the last slot, so a late start repeats the
    // last slot instead of reading past the array.
    int index = std::min(std::clamp(getInt(kStart), 0, kMaxSteps) + step, kLastStepIndex);
    return getReal(kSteps, index);
}

double EffectMod::randomized(double stepLevel)
{
    double amount = getReal(kRandomize);
    // With no randomizing, the generator is not advanced, so its sequence moves only while
    // "Randomize" is above zero.
    if (amount <= 0.0)
        return stepLevel;
    // xorshift32: cheap, allocation-free and reproducible from its seed.
    randomState ^= randomState << 13;
    randomState ^= randomState >> 17;
    randomState ^= randomState << 5;
    double u = 2.0 * (static_cast<double>(randomState) / dsp::kTwoPow32);
    return stepLevel * (1.0 + amount * (u - 2.0));
}

void EffectMod::setNextLevel()
{
    nextLevel = randomized(stepValue((stepIndex + 1) % numSteps));
}

void EffectMod::advanceSteps(long count)
{
    // count is the number of steps begun in this block. Example with 4 steps at index 1 and count
    // 3: the index jumps to 3 and nextLevel is taken from step 0. The level then becomes step 0's
    // value, the index 0, and nextLevel step 1.
    if (count > 1)
    {
        // Steps that began and ended inside this block are passed over.
        stepIndex = static_cast<int>((stepIndex + (count - 1) % numSteps) % numSteps);
        setNextLevel();
    }
    level = nextLevel;
    stepIndex = (stepIndex + 1) % numSteps;
    setNextLevel();
}

void EffectMod::retriggerLFO(bool align)
{
    if (align && getInt(kSync) == 1 && context != nullptr)
    {
        // When synced, rate is in steps per beat, so elapsed counts steps since the bar start.
        // Example: 5.25 with 4 steps gives step 1 with phase 0.75 left; positions before the bar
        // start are wrapped to a non-negative index.
        double elapsed = (context->songPositionBeats - context->effectiveBarStart()) * rate;
        double whole = std::floor(elapsed);
        double index = std::fmod(whole, static_cast<double>(numSteps));
        if (index < 0)
            index += numSteps;
        stepIndex = std::min(static_cast<int>(index), numSteps - 1);
        phase = 1.0 - (elapsed - whole);
        level = randomized(stepValue(stepIndex));
        setNextLevel();
        return;
    }
    // The next step to begin is the first.
    phase = 0.0;
    // Parking on the last step with phase 0 makes the next render's phase drop below zero and
    // begin step 0.
    stepIndex = numSteps - 1;
    level = stepValue(stepIndex);
    setNextLevel();
}

double EffectMod::lfoValue() const
{
    double ramp = getReal(kRamp);
    // phase runs from 1 down to 0 over a step. During its last "Ramp" fraction the value moves
    // linearly from level to nextLevel; for example, ramp 0.25 at phase 0.125 is halfway between
    // them.
    if (ramp <= 0.0 || phase >= ramp)
        return level;
    // A short ramp between far-apart levels would be a click anyway: keep the step square.
    if (ramp <= 0.99 && std::fabs(nextLevel - level) >= 0.99)
        return level;
    return nextLevel + (level - nextLevel) * phase / ramp;
}

double EffectMod::sourceValue() const
{
    const RenderServices* services = connected != nullptr ? connected->getServices() : nullptr;
    EffectBus* bus = connected != nullptr ? connected->getEffectBus() : nullptr;
    switch (getInt(kSource))
    {
    case kConstant:
        return 1.0;
    case kPitchBend:
        return services != nullptr ? services->getControllerValue(128) : 0.0;
    case kAftertouch:
        return services != nullptr ? services->getControllerValue(129) : 0.0;
    case kMidiCC:
        return services != nullptr ? services->getControllerValue(std::clamp(getInt(kCC), 1, 127)) : 0.0;
    case kEnvFollower:
        return bus != nullptr ? bus->envelopeFollowerValue : 0.0;
    case kPrevMod:
        return bus != nullptr ? bus->prevModValue : 0.0;
    default:
        return 0.0;
    }
}

void EffectMod::renderAudio(Bus*, int n, int transportFlags)
{
    // Nothing is written and output keeps its last value until the modulator is connected to a row
    // and has a context.
    if (connected == nullptr || row < 0 || context == nullptr || n <= 0)
        return;
    const double baseValue = previous != nullptr ? previous->output : base;

    double m = 0.0;
    if (getInt(kActive) != 0)
    {
        // The window is in samples and never shorter than a render block, so the per-block
        // coefficient is at most 1. Example: 48 kHz and 0.01 s give 480 samples, and a 128-sample
        // block moves 0.267 of the way.
        double window = std::max(static_cast<double>(context->sampleRate) * smoothSeconds,
                                 static_cast<double>(context->renderBlockSize));
        smoothed += (sourceValue() + dsp::kDenormalOffset - smoothed) * std::min(1.0, n / window);
        m = smoothed;

        if (getInt(kLFO) != 0)
        {
            const bool synced = getInt(kSync) == 1;
            if (transportFlags != 0)
            {
                if (getInt(kRetrig) != 0)
                    retriggerLFO(synced && context->hasScriptBarStart &&
                                 std::fabs(context->scriptBarStartBeats - context->songPositionBeats) > 0.01);
                else if (synced)
                    retriggerLFO(true);
            }
            double perSample = synced ? rate * context->beatsPerSample : rate / context->sampleRate;
            if (rateMod != 0.0)
                perSample *= std::exp(rateMod * smoothed);
            phase -= perSample * n;
            if (phase <= 0.0)
            {
                // Example: phase -1.3 means two steps have begun, and phase becomes 0.7. The cap
                // keeps the count inside a long after very long blocks.
                double begun = std::floor(-phase) + 1.0;
                phase += begun;
                advanceSteps(static_cast<long>(std::min(begun, 1e9)));
            }
            m = lfoValue();
            // Positive depthMod scales the LFO by 1 - depthMod when the source is 0 and leaves it
            // unchanged when the source is 1. Negative depthMod leaves it unchanged when the
            // source is 0 and scales it by 1 + depthMod when the source is 1.
            if (depthMod > 0.0)
                m *= 1.0 + depthMod * (smoothed - 1.0);
            else if (depthMod < 0.0)
                m *= 1.0 + depthMod * smoothed;
        }
        // Published for the next modulator's "Prev Mod" source; an inactive modulator leaves the
        // previous value there.
        if (EffectBus* bus = connected->getEffectBus())
            bus->prevModValue = static_cast<float>(m);
    }
    modulation = m;

    double result = baseValue + m * depth;
    // Modulators before the last hand their unclamped sum on through output, so offsets can leave
    // 0..1 and come back before the final clamp.
    if (!last)
    {
        output = result;
        return;
    }
    result = std::clamp(result, 0.0, 1.0);
    output = result;
    // A changed base was also handed to the effect directly; rewrite so it follows the modulation.
    if (result != lastWritten || baseValue != lastBase)
    {
        connected->writeModulatedValue(row, result);
        lastWritten = result;
        lastBase = baseValue;
    }
}
