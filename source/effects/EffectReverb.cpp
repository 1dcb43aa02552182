#include "effects/EffectReverb.h"

#include "audio/Bus.h"
#include "audio/Simd4.h"
#include "state/Context.h"
#include "effects/StereoPair.h"

#include <algorithm>
#include <cmath>

namespace
{
// "Pre Delay": v^2 x 0.2 s. "Low Cut" and "Low Damping": 20 e^(4.60517 v) Hz (20 Hz .. 2 kHz).
// "High Cut" and "Damping": 2000 e^(2.52573 v) Hz (2 .. 20 kHz). "Dry", "Wet": gain v^2, with the
// square-law factors of "Mix" (and 0.707 more on the wet side). "Time": see timeLaw.
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectReverb"),
    paramPercent("Time", 0.5),
    paramSquared("Pre Delay", "ms", 0, 0.283, 200),
    paramFrequency("Low Cut", "Hz", 20, 0.5, 2000),
    paramFrequency("High Cut", "kHz", 2, 0.7, 20),
    paramFrequency("Damping", "kHz", 2, 0.7, 20),
    paramVolume("Dry", 1),
    paramVolume("Wet", 0.629961),
    paramFrequency("Low Damping", "Hz", 20, 0, 2000),
    paramPercent("Mix", 0.5),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectReverb::kTime, "Time"},
                                 {EffectReverb::kPreDelay, "Pre Delay"},
                                 {EffectReverb::kLowCut, "Low Cut"},
                                 {EffectReverb::kHighCut, "High Cut"},
                                 {EffectReverb::kDamping, "Damping"},
                                 {EffectReverb::kDry, "Dry"},
                                 {EffectReverb::kWet, "Wet"},
                                 {EffectReverb::kLowDamping, "Low Damping"},
                                 {EffectReverb::kMix, "Mix"}}),
              "the row constants must name the rows in table order");

// Memory, in seconds of the sample rate: the pre-delay line, the two diffusers and the first feedback
// line; each further line is 2^(-1/4) of the one before, so that their echoes never line up.
constexpr double kPreDelayMemory = 0.201;
constexpr double kMaxPreDelay = 0.2;
constexpr double kDiffuser1 = 0.01;
constexpr double kDiffuser2 = 0.00585;
constexpr double kFirstLine = 0.2;
constexpr double kLineRatio = 0.8409;
// Where each line is read, as a part of its length behind the write position (line 2 apart).
constexpr double kTapPlace[4] = {0.217503, 0.2741699963, 0.217503, 0.217503};
// The allpass coefficient of lines 1 and 2 relative to g.
constexpr float kOuterLineCoefficient = 0.8409f;
// The second diffuser's coefficient relative to w.
constexpr float kSecondDiffuser = 1.2f;

double lowFrequency(double v) { return 20.0 * std::exp(4.60517 * v); }
double highFrequency(double v) { return 2000.0 * std::exp(2.52573 * v); }
} // namespace

EffectReverb::EffectReverb(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectReverb::parameterTable()
{
    return kTable;
}

EffectReverb::TimeLaw EffectReverb::timeLaw(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    const double d = (2.0 - v) * v;
    if (d < 0.1)
        return {0.0f, 0.2f, static_cast<float>(d)};
    const double f = 1.1111 * (d - 0.1);
    const double w = d < 0.5 ? 0.1 + d : 0.6;
    const double g = (2.0 - f) * (d - 0.1) * 0.66666 + 0.1;
    return {static_cast<float>(f), static_cast<float>(w), static_cast<float>(g)};
}

void EffectReverb::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context == nullptr)
        return;
    const double fs = context->sampleRate;
    preDelay.allocate(static_cast<int>(std::ceil(kPreDelayMemory * fs)) + 2);
    const int d1 = std::max(1, static_cast<int>(std::lround(kDiffuser1 * fs)));
    const int d2 = std::max(1, static_cast<int>(std::lround(kDiffuser2 * fs)));
    diffuser1.init(d1, 0.0f);
    diffuser2.init(d2, 0.0f);
    double length = kFirstLine * fs;
    for (int k = 0; k < kLines; ++k)
    {
        lineMemory[k] = std::max(2, static_cast<int>(std::lround(length)));
        lines[k].init(lineMemory[k], 0.0f);
        lines[k].setDelay(std::max(1, static_cast<int>(std::lround(kTapPlace[k] * lineMemory[k]))));
        length *= kLineRatio;
    }
    lowCut.reset();
    highCut.reset();
    for (auto& f : damping)
        f.reset();
    for (auto& f : lowDamping)
        f.reset();
    std::fill(std::begin(taps), std::end(taps), 0.0f);
    setTailLength(static_cast<int>(kTailSeconds * fs));
    dirty.store(true, std::memory_order_relaxed);
}

void EffectReverb::design(bool jump)
{
    const double fs = context->sampleRate;
    // A bypassed reverb stops feeding back, so that its fade-out does not ring on.
    const TimeLaw law = timeLaw(isBypassed() ? 0.0 : modulatedReal(kTime));
    const double pre = modulatedReal(kPreDelay);
    const double preSamples = std::clamp(pre * pre * kMaxPreDelay * fs, 0.0, static_cast<double>(preDelay.maxDelay() - 2));
    lowCutCoefficient = dsp::onePoleCoefficient(lowFrequency(modulatedReal(kLowCut)), fs);
    highCutCoefficient = dsp::onePoleCoefficient(highFrequency(modulatedReal(kHighCut)), fs);
    dampingCoefficient = dsp::onePoleCoefficient(highFrequency(modulatedReal(kDamping)), fs);
    lowDampingCoefficient = dsp::onePoleCoefficient(lowFrequency(modulatedReal(kLowDamping)), fs);
    const dsp::DryWet mix = dsp::equalPowerMixSquareLaw(modulatedReal(kMix));
    const double dryRow = modulatedReal(kDry);
    const double wetRow = modulatedReal(kWet);

    preDelaySamples.target = static_cast<float>(preSamples);
    feedback.target = law.feedback;
    diffusion.target = law.diffusion;
    lineCoefficient.target = law.lineCoefficient;
    dry.target = static_cast<float>(dryRow * dryRow) * mix.dry;
    wet.target = static_cast<float>(wetRow * wetRow) * mix.wet * kWetFactor;
    if (jump)
        for (dsp::SampleGlide* g : {&preDelaySamples, &feedback, &diffusion, &lineCoefficient, &dry, &wet})
            g->jump(g->target);
}

bool EffectReverb::canRender() const
{
    return context != nullptr && preDelay.allocated();
}

void EffectReverb::renderAudio(Bus* bus, int n)
{
    dsp::ScopedFlushDenormals noDenormals;
    StereoPair::claim(bus, n);
    const bool first = isFirstRender();
    if (dirty.exchange(false, std::memory_order_relaxed) || first)
        design(first);

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const float rate = glideRate;
    const dsp::SampleGlide::Ramp preDelaySamplesRamp = preDelaySamples.block(rate, n);
    float preDelaySamplesNow = preDelaySamplesRamp.start;
    const dsp::SampleGlide::Ramp feedbackRamp = feedback.block(rate, n);
    float feedbackNow = feedbackRamp.start;
    const dsp::SampleGlide::Ramp diffusionRamp = diffusion.block(rate, n);
    float diffusionNow = diffusionRamp.start;
    const dsp::SampleGlide::Ramp lineCoefficientRamp = lineCoefficient.block(rate, n);
    float lineCoefficientNow = lineCoefficientRamp.start;
    const dsp::SampleGlide::Ramp dryRamp = dry.block(rate, n);
    float dryNow = dryRamp.start;
    const dsp::SampleGlide::Ramp wetRamp = wet.block(rate, n);
    float wetNow = wetRamp.start;
    const float cLow = lowCutCoefficient, cHigh = highCutCoefficient;
    const float cDamp = dampingCoefficient, cLowDamp = lowDampingCoefficient;
    // The four lines side by side, one in each lane: their outputs o, their damping low-passes d, and
    // the low-passes of "Low Damping" on lines 1 and 2 (lanes 3 and 4 pass untouched: they keep all of
    // the line and take none of it into their state, which stays 0).
    using simd4::V4;
    V4 o = simd4::loadu(taps);
    V4 d = simd4::set(damping[0].state, damping[1].state, damping[2].state, damping[3].state);
    V4 ld = simd4::set(lowDamping[0].state, lowDamping[1].state, 0.0f, 0.0f);
    const V4 lowDampingTake = simd4::set(cLowDamp, cLowDamp, 0.0f, 0.0f);
    const V4 lowDampingKeep = simd4::set(1.0f - cLowDamp, 1.0f - cLowDamp, 1.0f, 1.0f);
    const V4 dampingTake = simd4::splat(cDamp);
    const V4 dampingKeep = simd4::splat(1.0f - cDamp);
    dsp::OnePole low = lowCut, high = highCut;

    // The network feeds every line's output back into all four lines within one sample, so the time
    // a sample takes is the length of that chain of operations: it is written out to be short, the
    // lines' sum reaching each damping filter through one multiply-add and everything else a line's
    // next input needs summed beside it.
    for (int i = 0; i < n; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        preDelay.write(l + r + dsp::kDenormalOffset);
        const float delayed = preDelay.readLinear((preDelaySamplesNow += preDelaySamplesRamp.step));
        const float shaped = high.lowPass(delayed - low.lowPass(delayed, cLow), cHigh);

        const float w = (diffusionNow += diffusionRamp.step);
        const float diffused = diffuser2.process(diffuser1.process(shaped, w), kSecondDiffuser * w);

        // Lines 1 and 2 lose their lowest frequencies before they feed back: the line less its
        // low-pass, whose state moves by cLowDamp of the way towards the line.
        const V4 away = o - ld;
        ld = ld + lowDampingTake * away;
        o = lowDampingKeep * away;

        const float f = (feedbackNow += feedbackRamp.step);
        const float g = (lineCoefficientNow += lineCoefficientRamp.step);
        // The lines' common input s = ((o1 + o2 + o3 + o4) f + diffused) / 2, split into the part the
        // sum brings and the rest.
        const float sum = simd4::sum(o);
        const float rest = 0.5f * diffused + dsp::kDenormalOffset;

        alignas(16) float lines4[kLines];
        simd4::store(lines4, o);
        const float wetGain = (wetNow += wetRamp.step);
        const float dryGain = (dryNow += dryRamp.step);
        left[i] = (lines4[0] - lines4[3]) * wetGain + l * dryGain;
        right[i] = (lines4[1] - lines4[2]) * wetGain + r * dryGain;

        // Each line's damping low-pass moves by cDamp towards s - o f, then the line's allpass.
        const V4 aside = dampingKeep * d + dampingTake * (simd4::splat(rest) - o * simd4::splat(f));
        d = simd4::splat(cDamp * 0.5f * f * sum) + aside;
        const float outer = kOuterLineCoefficient * g;
        const V4 gains = simd4::set(outer, outer, g, g);
        alignas(16) float taken[kLines];
        for (int k = 0; k < kLines; ++k)
            taken[k] = lines[k].delayed();
        o = gains * d + simd4::load(taken);
        alignas(16) float into[kLines];
        simd4::store(into, d - gains * o);
        for (int k = 0; k < kLines; ++k)
            lines[k].push(into[k]);
    }
    alignas(16) float states[kLines];
    simd4::storeu(taps, o);
    simd4::store(states, d);
    for (int k = 0; k < kLines; ++k)
    {
        taps[k] = dsp::flushTiny(taps[k]);
        damping[k].state = dsp::flushTiny(states[k]);
    }
    simd4::store(states, ld);
    for (int k = 0; k < 2; ++k)
        lowDamping[k].state = dsp::flushTiny(states[k]);
    low.flush();
    high.flush();
    lowCut = low;
    highCut = high;
}
