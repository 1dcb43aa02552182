#include "effects/EffectMultiTapDelay.h"

#include "audio/Bus.h"
#include "state/Context.h"
#include "effects/EffectTransport.h"
#include "effects/StereoPair.h"

#include <algorithm>
#include <cmath>

namespace
{
// "Time" v: v^2 x 4 s, or v^2 x four beats with "Sync" "beats". "Feedback" v: gain v^2. "Cross" v: the
// repeats are written back as the mid plus (0.5 - v) x the side. "Blur" v: the longest stage is v^2 x
// 50 ms; "Blur 1" and "Blur 2" set the first and last stage's allpass gain (x 0.8); "Ratio" v: each stage
// (0.5 + 0.5 v) of the one before. "Low Cut": the delayed signal minus its one-pole low-pass at
// 20 e^(4.60517 v) Hz (2 Hz at the bottom). "High Cut": a one-pole low-pass at 1000 e^(3.2188 v) Hz, none at
// the top. "Dry", "Wet": gain v^2 with the square-law factors of "Mix".
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectMultiTapDelay"),
    paramSquared("Time", nullptr, 0, 0.5, 4),
    paramChoice("Sync", "sec|beats", 0),
    paramPercent("Feedback", 0.5),
    paramPercent("Cross", 0),
    paramSquared("Blur", "ms", 0, 0.5, 100),
    paramFrequency("Low Cut", "Hz", 20, 0, 2000),
    paramFrequency("High Cut", "kHz", 1, 1, 25),
    paramVolume("Dry", 1),
    paramVolume("Wet", 0.629961),
    paramPercent("Mix", 0.5),
    paramPercent("Blur 1", 0.4),
    paramPercent("Blur 2", 0.6),
    paramNormalized("Ratio", "%", 0.5, 0.6331, 1),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectMultiTapDelay::kTime, "Time"},
                                 {EffectMultiTapDelay::kSync, "Sync"},
                                 {EffectMultiTapDelay::kFeedback, "Feedback"},
                                 {EffectMultiTapDelay::kCross, "Cross"},
                                 {EffectMultiTapDelay::kBlur, "Blur"},
                                 {EffectMultiTapDelay::kLowCut, "Low Cut"},
                                 {EffectMultiTapDelay::kHighCut, "High Cut"},
                                 {EffectMultiTapDelay::kDry, "Dry"},
                                 {EffectMultiTapDelay::kWet, "Wet"},
                                 {EffectMultiTapDelay::kMix, "Mix"},
                                 {EffectMultiTapDelay::kBlur1, "Blur 1"},
                                 {EffectMultiTapDelay::kBlur2, "Blur 2"},
                                 {EffectMultiTapDelay::kRatio, "Ratio"}}),
              "the row constants must name the rows in table order");

constexpr double kBeatsPerSpan = 4.0;
// The delay glides by this many of its distance per second, once per block towards the wanted delay
// and per sample towards the block's target.
constexpr double kDelayGlide = 6.4;
// The shortest stage lengths, from stage 0 (9 samples) down to stage 7 (2).
constexpr double kShortestStage[8] = {9, 8, 7, 6, 5, 4, 3, 2};
constexpr float kStageGain = 0.8f;
} // namespace

EffectMultiTapDelay::EffectMultiTapDelay(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectMultiTapDelay::parameterTable()
{
    return kTable;
}

void EffectMultiTapDelay::setParameter(int index, ParamValue& value)
{
    Effect::setParameter(index, value);
    if (index == kBlur || index == kBlur1 || index == kBlur2 || index == kRatio)
        stagesDirty.store(true, std::memory_order_relaxed);
}

void EffectMultiTapDelay::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context == nullptr)
        return;
    const double fs = context->sampleRate;
    const int memory = static_cast<int>(std::ceil(kMemorySeconds * fs));
    // The right channel's second stage is 1.0733 times the left one, which may itself take the whole
    // 50 ms: every stage line has room for that.
    const int stageMemory = static_cast<int>(std::ceil(kRightStage1 * std::floor(kBlurSeconds * fs))) + 1;
    for (int c = 0; c < 2; ++c)
    {
        lines[c].allocate(memory + 2);
        lowCut[c].reset();
        highCut[c].reset();
        for (auto& stage : stages[c])
            stage.init(stageMemory, 0.0f);
    }
    setTailLength(memory);
    dirty.store(true, std::memory_order_relaxed);
    stagesDirty.store(true, std::memory_order_relaxed);
}

double EffectMultiTapDelay::delayTime() const
{
    const double fs = context != nullptr ? context->sampleRate : 44100.0;
    const double v = modulatedReal(kTime);
    // Synced to four beats once the host has reported a tempo; until then the free span.
    const EffectTransport transport = context != nullptr ? EffectTransport::at(*context, 0) : EffectTransport();
    const double span = getInt(kSync) != 0 && transport.valid ? kBeatsPerSpan * transport.samplesPerBeat : kMemorySeconds * fs;
    // Linear interpolation reads one sample beyond the delay.
    const double limit = std::floor(kMemorySeconds * fs) - 2.0;
    return dsp::halveUntilFits(v * v * span, limit, kMinDelay);
}

void EffectMultiTapDelay::stageLengths(int left[kStages], int right[kStages]) const
{
    const double fs = context != nullptr ? context->sampleRate : 44100.0;
    const double longest = std::floor(kBlurSeconds * fs);
    const double blur = modulatedReal(kBlur);
    const double m = 0.5 + 0.5 * std::clamp(modulatedReal(kRatio), 0.0, 1.0);
    // Each stage from the unrounded length of the one before, rounded on its own.
    double length = std::max(blur * blur * longest, kShortestStage[0]);
    for (int k = 0; k < kStages; ++k)
    {
        if (k > 0)
            length = std::max(length * m, kShortestStage[k]);
        left[k] = static_cast<int>(std::lround(length));
        right[k] = left[k];
        if (k == 0)
            right[k] = static_cast<int>(std::lround(kRightStage0 * length));
        else if (k == 1)
            right[k] = static_cast<int>(std::lround(kRightStage1 * length));
    }
}

void EffectMultiTapDelay::setStages()
{
    int left[kStages], right[kStages];
    stageLengths(left, right);
    for (int k = 0; k < kStages; ++k)
    {
        stages[0][k].setDelay(left[k]);
        stages[1][k].setDelay(right[k]);
    }
    const double first = kStageGain * std::clamp(modulatedReal(kBlur1), 0.0, 1.0);
    const double last = kStageGain * std::clamp(modulatedReal(kBlur2), 0.0, 1.0);
    for (int k = 0; k < kStages; ++k)
        stageGains[k] = static_cast<float>(first > 0.0 ? first * std::pow(last / first, k / 7.0) : first);
    blurOff = modulatedReal(kBlur) <= 0.0;
}

void EffectMultiTapDelay::design(bool jump)
{
    const double fs = context->sampleRate;
    designedTempo = context->tempo;
    wantedDelay = delayTime();
    const double low = modulatedReal(kLowCut);
    lowCutCoefficient = dsp::onePoleCoefficient(low < 0.001 ? 2.0 : 20.0 * std::exp(4.60517 * low), fs);
    const double high = modulatedReal(kHighCut);
    highCutOn = high <= 0.999;
    highCutCoefficient = dsp::onePoleCoefficient(1000.0 * std::exp(3.2188 * high), fs);
    const double f = isBypassed() ? 0.0 : modulatedReal(kFeedback);
    feedback.target = std::min(static_cast<float>(f * f), kMaxFeedback);
    cross.target = static_cast<float>(0.5 - std::clamp(modulatedReal(kCross), 0.0, 1.0));
    const dsp::DryWet mix = dsp::equalPowerMixSquareLaw(modulatedReal(kMix));
    const double dryRow = modulatedReal(kDry);
    const double wetRow = modulatedReal(kWet);
    dry.target = static_cast<float>(dryRow * dryRow) * mix.dry;
    wet.target = static_cast<float>(wetRow * wetRow) * mix.wet;
    if (jump)
    {
        for (dsp::SampleGlide* g : {&feedback, &cross, &dry, &wet})
            g->jump(g->target);
        blockDelay = currentDelay = wantedDelay;
    }
}

bool EffectMultiTapDelay::canRender() const
{
    return context != nullptr && lines[0].allocated();
}

void EffectMultiTapDelay::renderAudio(Bus* bus, int n)
{
    dsp::ScopedFlushDenormals noDenormals;
    StereoPair::claim(bus, n);
    const bool first = isFirstRender();
    const bool tempoMoved = getInt(kSync) != 0 && context->tempo != designedTempo;
    if (dirty.exchange(false, std::memory_order_relaxed) || first || tempoMoved)
        design(first);
    if (stagesDirty.exchange(false, std::memory_order_relaxed) || first)
        setStages();

    const double fs = context->sampleRate;
    const double perSample = std::min(kDelayGlide / fs, 1.0);
    blockDelay += (wantedDelay - blockDelay) * std::min(n * perSample, 1.0);

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const float rate = glideRate;
    const dsp::SampleGlide::Ramp feedbackRamp = feedback.block(rate, n);
    float feedbackNow = feedbackRamp.start;
    const dsp::SampleGlide::Ramp crossRamp = cross.block(rate, n);
    float crossNow = crossRamp.start;
    const dsp::SampleGlide::Ramp dryRamp = dry.block(rate, n);
    float dryNow = dryRamp.start;
    const dsp::SampleGlide::Ramp wetRamp = wet.block(rate, n);
    float wetNow = wetRamp.start;
    const float cLow = lowCutCoefficient, cHigh = highCutCoefficient;
    const bool lowPass = highCutOn;
    const bool passUnblurred = blurOff;
    double delay = currentDelay;

    for (int i = 0; i < n; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        delay += (blockDelay - delay) * perSample;
        // Read before this sample is written: a delay of d is d - 1 behind the last written sample.
        const float tap = static_cast<float>(delay - 1.0);
        float filtered[2] = {lines[0].readLinear(tap), lines[1].readLinear(tap)};
        float blurred[2];
        for (int c = 0; c < 2; ++c)
        {
            float x = filtered[c];
            x -= lowCut[c].lowPass(x, cLow);
            if (lowPass)
                x = highCut[c].lowPass(x, cHigh);
            filtered[c] = x;
            float y = x;
            for (int k = kStages - 1; k >= 0; --k)
                y = stages[c][k].process(y, stageGains[k]);
            blurred[c] = passUnblurred ? x : y;
        }

        const float f = (feedbackNow += feedbackRamp.step);
        const float c = (crossNow += crossRamp.step);
        const float a = l + f * blurred[0];
        const float b = r + f * blurred[1];
        const float mid = (a + b) * 0.5f;
        const float side = c * (a - b);
        lines[0].write(mid + side);
        lines[1].write(mid - side);

        const float wetGain = (wetNow += wetRamp.step);
        const float dryGain = (dryNow += dryRamp.step);
        left[i] = wetGain * blurred[0] + dryGain * l;
        right[i] = wetGain * blurred[1] + dryGain * r;
    }
    currentDelay = delay;
    for (int c = 0; c < 2; ++c)
    {
        lowCut[c].flush();
        highCut[c].flush();
    }

}
