#include "effects/EffectIsolatorEQ.h"

#include "effects/StereoPair.h"

#include "state/Context.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rows (v normalized): band gains "Low" 0.25 v^2, "Mid" 0.25 v^2, "High" 0.5 v^2 (the bands are built
// from allpass branches that carry the band twice or four times); corners "Low Freq" and "High Freq"
// 25 e^(6.907755 v) Hz, held at or below 0.49 of the sample rate.
//
// Per channel: b1, b2 = the allpass pair at "High Freq" of x; d1, d2 = the pair at "Low Freq" of b1 + b2;
// y = gH A(b1 - b2) + gM (d1 - d2) + gL (d1 + d2), where A is the low pair's first branch: the mid and
// low bands together are that branch applied to the high pair's low-pass, so the high band passes the
// same branch to stay in phase with them.
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectIsolatorEQ"),
    paramPercent("Low", 1),
    paramPercent("Mid", 1),
    paramPercent("High", 1),
    paramFrequency("Low Freq", "Hz", 25, 0.33333, 25000),
    paramFrequency("High Freq", "Hz", 25, 0.66667, 25000),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectIsolatorEQ::kLow, "Low"},
                                 {EffectIsolatorEQ::kMid, "Mid"},
                                 {EffectIsolatorEQ::kHigh, "High"},
                                 {EffectIsolatorEQ::kLowFreq, "Low Freq"},
                                 {EffectIsolatorEQ::kHighFreq, "High Freq"}}),
              "the row constants must name the rows in table order");

double cornerRatio(double v, double sampleRate)
{
    return std::min(25.0 * std::exp(6.907755 * v) / sampleRate, 0.49);
}

constexpr double kRelativeSnap = 0.0001;
} // namespace

EffectIsolatorEQ::EffectIsolatorEQ(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectIsolatorEQ::parameterTable()
{
    return kTable;
}

void EffectIsolatorEQ::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context != nullptr)
        sampleRate = context->sampleRate;
    setTailLength(static_cast<int>(kTailSeconds * sampleRate));
    dirty.store(false, std::memory_order_relaxed);
    retarget();
    jumpToTargets();
}

void EffectIsolatorEQ::jumpToTargets()
{
    for (dsp::LinearGlide* g : {&low, &mid, &high})
        g->jump(g->target);
    lowRatio.jump(lowRatio.target);
    highRatio.jump(highRatio.target);
    lowPair = dsp::AllpassPairCoefficients::make(lowRatio.current);
    highPair = dsp::AllpassPairCoefficients::make(highRatio.current);
    for (Channel& ch : channel)
        ch = Channel{};
}

void EffectIsolatorEQ::retarget()
{
    using StereoPair::row;
    const double l = row(this, kLow), m = row(this, kMid), h = row(this, kHigh);
    low.setTarget(static_cast<float>(0.25 * l * l), glideRate);
    mid.setTarget(static_cast<float>(0.25 * m * m), glideRate);
    high.setTarget(static_cast<float>(0.5 * h * h), glideRate);
    lowRatio.target = cornerRatio(row(this, kLowFreq), sampleRate);
    highRatio.target = cornerRatio(row(this, kHighFreq), sampleRate);
}

// Audio thread.
void EffectIsolatorEQ::renderAudio(Bus* bus, int n)
{
    if (dirty.exchange(false, std::memory_order_relaxed))
        retarget();
    if (isFirstRender())
    {
        jumpToTargets();
    }
    if (!lowRatio.settled() || !highRatio.settled())
    {
        const double fraction = n * static_cast<double>(glideRate);
        lowRatio.advance(fraction, lowRatio.target * kRelativeSnap);
        highRatio.advance(fraction, highRatio.target * kRelativeSnap);
        lowPair = dsp::AllpassPairCoefficients::make(lowRatio.current);
        highPair = dsp::AllpassPairCoefficients::make(highRatio.current);
    }
    StereoPair::claim(bus, n);

    float gl[Bus::kBlockSamples], gm[Bus::kBlockSamples], gh[Bus::kBlockSamples];
    for (int i = 0; i < n; ++i)
    {
        gl[i] = low.next();
        gm[i] = mid.next();
        gh[i] = high.next();
    }
    for (int c = 0; c < 2; ++c)
    {
        float* x = bus->channels[c];
        Channel ch = channel[c];
        for (int i = 0; i < n; ++i)
        {
            const dsp::AllpassPair::Out b = ch.high.tick(x[i] + dsp::kDenormalOffset, highPair);
            const dsp::AllpassPair::Out d = ch.low.tick(b.b1 + b.b2, lowPair);
            const float highBand = ch.highPhase.tick(b.b1 - b.b2 + dsp::kDenormalOffset, lowPair.a1, lowPair.a2);
            x[i] = gh[i] * highBand + gm[i] * (d.b1 - d.b2) + gl[i] * (d.b1 + d.b2);
        }
        ch.high.flush();
        ch.low.flush();
        ch.highPhase.flush();
        channel[c] = ch;
    }

}
