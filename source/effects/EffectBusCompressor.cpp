#include "effects/EffectBusCompressor.h"

#include "effects/EffectBus.h"
#include "effects/StereoPair.h"

#include "state/Context.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rows (v normalized, T = 1 / sample rate):
// "Detector LF", "Detector HF": emphasis of the detector when their sum is above 0: low-cut coefficient
//     2 pi T (320 LF^2 + 1), high-band smoothing 2 pi 4000 T / (10800 T + 1) and amount 4 HF.
// "Detector Att", "Detector Rel": the attack formula, instant below 0.01.
// "Detector Mode": "Punch" keeps a negative gain state, "Fast" resets it to 0 below the threshold,
//     "Smooth" never lets the over-threshold amount go below 0.
// "Threshold": inverse level e^(6.908 - 6.908 v); "Ratio" v and "Slam": slope -(v + slam) in log units
//     (0.5 is 2:1, 1 infinite, "Slam" pushes loud peaks below the threshold).
// "Attack", "Release": the attack and release formulas. "Output": make-up e^(2.303 v).
// "Parallel Mix": p = v^2 of the dry signal. "Sidechain": key from the next bus's input.
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectBusCompressor"),
    paramPercent("Detector LF", 0),
    paramPercent("Detector HF", 0),
    paramTime("Detector Att", "s", 0.001, 0, 1),
    paramTime("Detector Rel", "s", 0.001, 0, 1),
    paramChoice("Detector Mode", "Punch|Fast|Smooth", 1),
    paramNormalized("Threshold", "dB", -60, 0.5, 0),
    paramSquared("Ratio", ": 1", 1, 1, 20),
    paramSwitch("Slam"),
    paramTime("Attack", "s", 0.001, 0.25, 1),
    paramTime("Release", "s", 0.01, 0.5, 10),
    paramNormalized("Output", "dB", 0, 0.5, 20),
    paramPercent("Parallel Mix", 0),
    paramChoice("Sidechain", "Off|Next Bus", 0),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectBusCompressor::kDetectorLF, "Detector LF"},
                                 {EffectBusCompressor::kDetectorHF, "Detector HF"},
                                 {EffectBusCompressor::kDetectorAtt, "Detector Att"},
                                 {EffectBusCompressor::kDetectorRel, "Detector Rel"},
                                 {EffectBusCompressor::kDetectorMode, "Detector Mode"},
                                 {EffectBusCompressor::kThreshold, "Threshold"},
                                 {EffectBusCompressor::kRatio, "Ratio"},
                                 {EffectBusCompressor::kSlam, "Slam"},
                                 {EffectBusCompressor::kAttack, "Attack"},
                                 {EffectBusCompressor::kRelease, "Release"},
                                 {EffectBusCompressor::kOutput, "Output"},
                                 {EffectBusCompressor::kParallelMix, "Parallel Mix"},
                                 {EffectBusCompressor::kSidechain, "Sidechain"}}),
              "the row constants must name the rows in table order");

// Keeps the detector above zero whatever the key signal does.
constexpr float kDetectorFloor = 0.0001f;
const float kZeros[Bus::kBlockSamples] = {};
} // namespace

EffectBusCompressor::EffectBusCompressor(Module* parent) : Effect(parent, Silence::Stops)
{
    initParams(kTable, nullptr, true);
}

EffectBusCompressor::~EffectBusCompressor()
{
    if (countedBus != nullptr)
        countedBus->changeSidechainUsers(-1);
}

const Param* EffectBusCompressor::parameterTable()
{
    return kTable;
}

void EffectBusCompressor::updateSidechainUser()
{
    EffectBus* wanted = getInt(kSidechain) == 1 ? dynamic_cast<EffectBus*>(getParent()) : nullptr;
    if (wanted == countedBus)
        return;
    if (countedBus != nullptr)
        countedBus->changeSidechainUsers(-1);
    if (wanted != nullptr)
        wanted->changeSidechainUsers(1);
    countedBus = wanted;
}

void EffectBusCompressor::setParameter(int index, ParamValue& value)
{
    Effect::setParameter(index, value);
    if (index == kSidechain)
        updateSidechainUser();
}

void EffectBusCompressor::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context != nullptr)
        sampleRate = context->sampleRate;
    updateSidechainUser();
    shift.setSampleRate(sampleRate);
    shift.reset();
    for (int c = 0; c < 2; ++c)
        emphasisSmooth[c] = emphasisCut[c] = 0.0f;
    envelope = 0.0f;
    gainState = 0.0f;
    meter = 0.0f;
    dirty.store(false, std::memory_order_relaxed);
    retarget();
    jumpToTargets();
}

void EffectBusCompressor::retarget()
{
    using StereoPair::row;
    const double T = 1.0 / sampleRate;
    const double lf = row(this, kDetectorLF), hf = row(this, kDetectorHF);
    emphasis = lf + hf > 0.0;
    lowCut = static_cast<float>(dsp::kTwoPi * T * (320.0 * lf * lf + 1.0));
    highSmooth = static_cast<float>(dsp::kTwoPi * 4000.0 * T / (10800.0 * T + 1.0));
    highAmount = static_cast<float>(4.0 * hf);
    detectorAttack = static_cast<float>(dsp::detectorCoefficient(row(this, kDetectorAtt), sampleRate));
    detectorRelease = static_cast<float>(dsp::detectorCoefficient(row(this, kDetectorRel), sampleRate));
    attack = static_cast<float>(dsp::attackCoefficient(row(this, kAttack), sampleRate));
    release = static_cast<float>(dsp::releaseCoefficient(row(this, kRelease), sampleRate));
    mode = StereoPair::choice(this, kDetectorMode, kSmooth);

    threshold.setTarget(static_cast<float>(dsp::thresholdInverse(row(this, kThreshold))), glideRate);
    slope.setTarget(-static_cast<float>(row(this, kRatio) + (getInt(kSlam) != 0 ? 1.0 : 0.0)), glideRate);
    makeup.setTarget(static_cast<float>(dsp::makeupGain(row(this, kOutput))), glideRate);
    const double p = row(this, kParallelMix);
    mix.setTarget(static_cast<float>(p * p), glideRate);
}

void EffectBusCompressor::jumpToTargets()
{
    for (dsp::LinearGlide* g : {&threshold, &slope, &makeup, &mix})
        g->jump(g->target);
}

// Audio thread.
bool EffectBusCompressor::renderSilence(Bus* bus, int n)
{
    if (dirty.exchange(false, std::memory_order_relaxed))
        retarget();
    // Silence: only the gain reduction decays (and the meter with it), keeping the bus awake until it
    // has gone.
    const float decay = StereoPair::decayThroughSilence(bus, n, release, meter);
    if (gainState > 0.0f)
        gainState = dsp::flushTiny(gainState * decay);
    return meter > 0.0f;
}

// Audio thread.
void EffectBusCompressor::renderAudio(Bus* bus, int n)
{
    if (dirty.exchange(false, std::memory_order_relaxed))
        retarget();
    if (isFirstRender())
    {
        jumpToTargets();
    }
    StereoPair::claim(bus, n);

    // The detector's key: this bus, or the next bus's input (the main output for the last bus) as it
    // stands before that bus runs its own effects.
    const float* keyL = bus->channels[0];
    const float* keyR = bus->channels[1];
    if (getInt(kSidechain) == 1 && ownerBus != nullptr && context != nullptr)
    {
        Bus* partner = ownerBus->getSidechainPartner();
        if (partner != nullptr && partner != bus && partner->numChannels > 0)
        {
            const int offset = partner->ownsMemory() ? 0 : context->renderOffset;
            const int right = partner->numChannels > 1 ? 1 : 0;
            const bool fits = !partner->ownsMemory() || offset + n <= partner->capacity();
            keyL = fits && (partner->activeMask & 1u) != 0 ? partner->channels[0] + offset : kZeros;
            keyR = fits && (partner->activeMask & (1u << right)) != 0 ? partner->channels[right] + offset : kZeros;
        }
    }

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    float e = envelope, G = gainState;
    float smooth0 = emphasisSmooth[0], smooth1 = emphasisSmooth[1], cut0 = emphasisCut[0], cut1 = emphasisCut[1];
    // The states the loops move, as locals: the compiler keeps them in registers, where it would
    // otherwise store and reload members around every write to the audio.
    dsp::PhaseShiftPeak peaks = shift;
    dsp::LinearGlide thresholdNow = threshold, slopeNow = slope, makeupNow = makeup, mixNow = mix;
    const bool emphasisOn = emphasis;
    const float smoothing = highSmooth, lift = highAmount, cut = lowCut;
    const float detectorUp = detectorAttack, detectorDown = detectorRelease, up = attack, down = release;
    const int detectorMode = mode;

    // The block runs in passes, so that the logarithms and exponentials, which no sample's recursion
    // waits for, are taken side by side instead of one long chain per sample: the detector's level
    // over the threshold, its logarithm, the gain computer's exponent, the gain, and the gain applied.
    float level[Bus::kBlockSamples];
    float gain[Bus::kBlockSamples];
    for (int i = 0; i < n; ++i)
    {
        float dL = keyL[i] + dsp::kDenormalOffset;
        float dR = keyR[i] + dsp::kDenormalOffset;
        if (emphasisOn)
        {
            // Lift the detector's high band and cut its lows.
            float old = smooth0;
            smooth0 += smoothing * (dL - smooth0);
            dL = dL + lift * (old + smooth0 - 2.0f * dL) - cut0;
            cut0 += cut * dL;
            old = smooth1;
            smooth1 += smoothing * (dR - smooth1);
            dR = dR + lift * (old + smooth1 - 2.0f * dR) - cut1;
            cut1 += cut * dR;
        }
        const float shifted = peaks.tick(dL, dR);
        const float peak = std::max(std::max(std::fabs(dL + kDetectorFloor), std::fabs(dR)), shifted);
        e += (peak - e) * (peak > e ? detectorUp : detectorDown);
        level[i] = std::max(e * thresholdNow.next(), 1e-30f);
    }
    for (int i = 0; i < n; ++i)
        level[i] = std::log(level[i]);
    for (int i = 0; i < n; ++i)
    {
        float over = level[i];
        if (detectorMode == kSmooth && over < 0.0f)
            over = 0.0f;
        G += (over - G) * (over > G ? up : down);
        const float s = slopeNow.next();
        // At or below 0 the gain is e^0 = 1.
        gain[i] = G > 0.0f ? G * s : 0.0f;
        if (G <= 0.0f && detectorMode == kFast)
            G = 0.0f;
    }
    for (int i = 0; i < n; ++i)
        gain[i] = std::exp(gain[i]);
    for (int i = 0; i < n; ++i)
    {
        const float j = makeupNow.next() * gain[i];
        const float p = mixNow.next();
        const float out = j + (1.0f - j) * p;
        left[i] *= out;
        right[i] *= out;
    }
    peaks.flush();
    shift = peaks;
    threshold = thresholdNow;
    slope = slopeNow;
    makeup = makeupNow;
    mix = mixNow;
    envelope = e;
    gainState = G;
    emphasisSmooth[0] = dsp::flushTiny(smooth0);
    emphasisSmooth[1] = dsp::flushTiny(smooth1);
    emphasisCut[0] = dsp::flushTiny(cut0);
    emphasisCut[1] = dsp::flushTiny(cut1);
    meter = 1.0f - gain[n - 1];
}
