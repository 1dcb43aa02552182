/*
 * Generates a sub-octave from the mono sum of channels 0 and 1. A band below "Max Freq", taken as
 * the sum of an allpass pair's two outputs, has its sign flipped at each upward zero crossing. A
 * second pair at the "Tone" corner then filters it into a signal added equally to both channels
 * beside the scaled dry input. setCutoff turns the rows into glide targets, at initAudio or when
 * renderAudio finds the dirty flag set. renderAudio moves the corners towards those targets once
 * per block and rebuilds the coefficients, while the gains step per sample.
 */
#include "effects/EffectSubBass.h"

#include "effects/StereoPair.h"

#include "state/Context.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rows (v normalized): "Max Freq" 35 e^(2.77259 v) Hz (35..560), the top of the band that is divided;
// "Tone" t: the sub signal's low-pass at 35 e^(8 t^3 + 0.25) Hz (at most half the sample rate); "Dry",
// "Wet": gains v^3 times the factors of "Mix" by the linear law (dsp::equalPowerMix).
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectSubBass"),
    paramFrequency("Max Freq", "Hz", 35, 0.5, 560),
    paramPercent("Tone", 0.5),
    paramVolume("Dry", 1),
    paramVolume("Wet", 0.7937),
    paramPercent("Mix", 0.5),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectSubBass::kMaxFreq, "Max Freq"},
                                 {EffectSubBass::kTone, "Tone"},
                                 {EffectSubBass::kDry, "Dry"},
                                 {EffectSubBass::kWet, "Wet"},
                                 {EffectSubBass::kMix, "Mix"}}),
              "the row constants must name the rows in table order");

// Tolerance of the corner glides relative to their targets: for a 100 Hz target it is 0.01 Hz, so
// the same fraction serves the whole 35..560 Hz range.
constexpr double kRelativeSnap = 0.0001;
} // namespace

EffectSubBass::EffectSubBass(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectSubBass::parameterTable()
{
    return kTable;
}

void EffectSubBass::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    // Without a context the previous rate is kept, initially 44100.
    if (context != nullptr)
        sampleRate = context->sampleRate;
    // At 48 kHz the half-second tail is 24000 samples.
    setTailLength(static_cast<int>(kTailSeconds * sampleRate));
    // The flag is cleared here because setCutoff just below reads every row anyway, so a pending
    // request would only repeat it.
    dirty.store(false, std::memory_order_relaxed);
    setCutoff();
    jumpToTargets();
}

void EffectSubBass::setCutoff()
{
    using StereoPair::row;
    // v = 0.5 gives 35 e^1.386 = 140 Hz; v = 1 gives 560 Hz.
    maxHz.target = 35.0 * std::exp(2.77259 * row(this, kMaxFreq));
    const double t = row(this, kTone);
    // At t = 0.5 the corner is 35 e^1.25, about 122 Hz; t = 1 would give about 134 kHz, which the
    // cap brings down to half the sample rate.
    toneHz.target = std::min(35.0 * std::exp(8.0 * t * t * t + 0.25), 0.5 * sampleRate);
    const dsp::DryWet mix = dsp::equalPowerMix(row(this, kMix));
    const double d = row(this, kDry), w = row(this, kWet);
    // Cubing gives the rows a volume curve: the Wet default 0.7937 cubed is about 0.5.
    dry.setTarget(static_cast<float>(d * d * d * mix.dry), glideRate);
    wet.setTarget(static_cast<float>(w * w * w * mix.wet), glideRate);
}

void EffectSubBass::jumpToTargets()
{
    maxHz.jump(maxHz.target);
    toneHz.jump(toneHz.target);
    band = dsp::AllpassPairCoefficients::make(maxHz.current / sampleRate);
    tone = dsp::AllpassPairCoefficients::make(toneHz.current / sampleRate);
    dry.jump(dry.target);
    wet.jump(wet.target);
    // Clearing the filter states, the last sample and the sign makes the first block start with no
    // zero-crossing history.
    bandPair.reset();
    tonePair.reset();
    previous = 0.0f;
    sign = 1.0f;
}

// Audio thread.
void EffectSubBass::renderAudio(Bus* bus, int n)
{
    // exchange reads and clears the flag in one step, so a request made between a separate read
    // and clear cannot be lost.
    if (dirty.exchange(false, std::memory_order_relaxed))
        setCutoff();
    if (isFirstRender())
    {
        jumpToTargets();
    }
    // Coefficients are rebuilt only while a corner is still gliding, so settled blocks skip the
    // two make calls.
    if (!maxHz.settled() || !toneHz.settled())
    {
        const double fraction = n * static_cast<double>(glideRate);
        maxHz.advance(fraction, maxHz.target * kRelativeSnap);
        toneHz.advance(fraction, toneHz.target * kRelativeSnap);
        band = dsp::AllpassPairCoefficients::make(maxHz.current / sampleRate);
        tone = dsp::AllpassPairCoefficients::make(toneHz.current / sampleRate);
    }
    StereoPair::claim(bus, n);

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    dsp::AllpassPair bp = bandPair, tp = tonePair;
    float prev = previous, s = sign;
    for (int i = 0; i < n; ++i)
    {
        // The small offset keeps the recursive filter states out of denormal values during
        // silence.
        const dsp::AllpassPair::Out low = bp.tick(left[i] + right[i] + dsp::kDenormalOffset, band);
        const float p = low.b1 + low.b2;
        // The sign flips at every upward zero crossing: the low band with every other cycle inverted,
        // an octave below.
        if (p > 0.0f && prev <= 0.0f)
            s = -s;
        prev = p;
        // Wet scales the flipped band before the tone filter, while dry scales each channel
        // directly; the same sub sample z goes to both channels.
        const dsp::AllpassPair::Out sub = tp.tick(wet.next() * p * s + dsp::kDenormalOffset, tone);
        const float z = sub.b1 + sub.b2;
        const float d = dry.next();
        left[i] = d * left[i] + z;
        right[i] = d * right[i] + z;
    }
    // The filter states are flushed on the local copies before being stored back for the next
    // block.
    bp.flush();
    tp.flush();
    bandPair = bp;
    tonePair = tp;
    previous = prev;
    sign = s;
}
