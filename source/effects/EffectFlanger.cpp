/*
 * Implements a stereo flanger in which each channel writes input plus feedback into its own delay
 * line and reads it back through a gliding read head. The head's delay follows a triangle LFO, and
 * the right channel's LFO is offset by "Phase". design turns the rows into rate, sweep, base
 * delay, phase offset and the feedback and mix targets. initAudio sizes the lines and needs a
 * context, and canRender requires both a context and an allocated line. Each block, renderAudio
 * advances the LFO once, aims both heads at their new delays, then processes each channel while
 * feedback and mix glide per sample.
 */
#include "effects/EffectFlanger.h"

#include "state/Context.h"
#include "effects/StereoPair.h"

#include <cmath>

namespace
{
// "Rate": e^(4.6052 v - 2.3026) Hz. "Depth" D and "Delay" B: 0.025 v^2 s each (the display shows the
// same 0..25 ms). "Feedback": 0.95 v. "Phase": the right channel's LFO runs v half cycles (0..180 deg)
// ahead. "Mix": out = x + mix (y - x).
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectFlanger"),
    paramFrequency("Rate", "Hz", 0.1, 0.25, 10),
    paramSquared("Depth", "ms", 0, 0.25, 25),
    paramSquared("Delay", "ms", 0, 0.1, 25),
    paramPercent("Feedback", 0.5),
    paramNormalized("Phase", "deg", 0, 0, 180),
    paramPercent("Mix", 0.5),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectFlanger::kRate, "Rate"},
                                 {EffectFlanger::kDepth, "Depth"},
                                 {EffectFlanger::kDelay, "Delay"},
                                 {EffectFlanger::kFeedback, "Feedback"},
                                 {EffectFlanger::kPhase, "Phase"},
                                 {EffectFlanger::kMix, "Mix"}}),
              "the row constants must name the rows in table order");

// Wraps a triangle phase into -1..1.
double wrapPhase(double t)
{
    // Steps by whole spans of 2, so 1.3 becomes -0.7 and -2.5 becomes -0.5.
    while (t > 1.0)
        t -= 2.0;
    while (t < -1.0)
        t += 2.0;
    return t;
}
} // namespace

EffectFlanger::EffectFlanger(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectFlanger::parameterTable()
{
    return kTable;
}

void EffectFlanger::design()
{
    // Rate runs from 0.1 Hz at v = 0 to 10 Hz at v = 1; v = 0.25 gives e^-1.151 = 0.316 Hz.
    rate = std::exp(4.6052 * dsp::unit(modulatedReal(kRate)) - 2.3026);
    const double d = dsp::unit(modulatedReal(kDepth));
    const double b = dsp::unit(modulatedReal(kDelay));
    // Squared law: a depth of 0.25 gives 0.025 x 0.0625 s = 1.5625 ms of sweep.
    sweepSeconds = kMaxSweepSeconds * d * d;
    baseSeconds = kMaxSweepSeconds * b * b;
    // Added to a triangle phase whose full cycle spans 2, so 1 puts the right channel half a cycle
    // ahead.
    phaseOffset = dsp::unit(modulatedReal(kPhase));
    feedbackTarget = kFeedbackScale * static_cast<float>(dsp::unit(modulatedReal(kFeedback)));
    mixTarget = static_cast<float>(dsp::unit(modulatedReal(kMix)));
}

float EffectFlanger::targetDelay(int channel) const
{
    const double fs = context != nullptr ? context->sampleRate : 44100.0;
    const double t = channel == 0 ? lfo : wrapPhase(lfo + phaseOffset);
    const double sigma = dsp::smoothStep(static_cast<float>(t));
    // Delay in samples is the base, plus one sample, plus the sweep scaled by the smoothed
    // triangle; at 44.1 kHz with a 1 ms base and a 1.5625 ms sweep, that is 45.1 + 68.9 sigma.
    return static_cast<float>(fs * baseSeconds + 1.0 + fs * sweepSeconds * sigma);
}

void EffectFlanger::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    // Without a context, canRender's context check keeps rendering off, so the lines are not sized
    // here.
    if (context == nullptr)
        return;
    // 0.07 s of line gives 3088 frames at 44.1 kHz; base and sweep together reach at most 0.05 s x
    // 44100 = 2205 samples, well inside the farthest read of 3087.
    const int length = static_cast<int>(std::floor(kLineSeconds * context->sampleRate)) + 1;
    for (auto& l : line)
        l.allocate(length);
    maxReadDelay = static_cast<float>(length - 1);
    design();
    lfo = -1.0;
    // Heads start at base plus full sweep plus one sample, kept within the line.
    const float start = static_cast<float>(context->sampleRate * (baseSeconds + sweepSeconds) + 1.0);
    for (auto& h : head)
        h.place(std::min(start, maxReadDelay));
    flanged[0] = flanged[1] = 0.0f;
    setTailLength(static_cast<int>(kTailSeconds * context->sampleRate));
    dirty.store(true, std::memory_order_relaxed);
}

bool EffectFlanger::canRender() const
{
    return context != nullptr && line[0].allocated();
}

void EffectFlanger::renderAudio(Bus* bus, int n)
{
    if (dirty.exchange(false, std::memory_order_relaxed) || isFirstRender())
        design();
    // After silence, feedback and mix start at their targets instead of gliding.
    if (isFirstRender())
    {
        feedback = feedbackTarget;
        mix = mixTarget;
    }
    const double fs = context->sampleRate;
    // The phase moves 2 rate per second, one full cycle per period; at 1 Hz, a 512-sample block at
    // 48 kHz moves it 0.0213. It advances before the heads aim, so the new targets apply to the
    // end of this block.
    lfo = wrapPhase(lfo + 2.0 * rate * n / fs);
    for (int c = 0; c < 2; ++c)
        head[c].aim(std::min(targetDelay(c), maxReadDelay), n);

    const float glide = glideRate;
    // Both channels glide from the same block-start values, so they end equal and the last
    // channel's end values are kept.
    float fbEnd = feedback;
    float mixEnd = mix;
    for (int c = 0; c < 2; ++c)
    {
        float* x = bus->channels[c];
        dsp::DelayLine& l = line[c];
        // Head copied locally for the loop and stored back after it.
        dsp::GlidingReadHead h = head[c];
        float y = flanged[c];
        float fb = feedback;
        float m = mix;
        for (int i = 0; i < n; ++i)
        {
            dsp::followTarget(fb, feedbackTarget, glide);
            dsp::followTarget(m, mixTarget, glide);
            const float reads = h.read(l, maxReadDelay);
            // Half the sum of the two reads, sign inverted, drives the one-pole.
            y += kLift * (-0.5f * reads - y);
            const float in = x[i];
            // The line stores the input with the denormal offset plus the fed-back flanged signal.
            l.write(in + dsp::kDenormalOffset + fb * y);
            // Crossfade: mix 0.5 gives the plain average of input and flanged signal.
            x[i] = in + m * (y - in);
        }
        head[c] = h;
        flanged[c] = dsp::flushTiny(y);
        fbEnd = fb;
        mixEnd = m;
    }
    feedback = fbEnd;
    mix = mixEnd;

    StereoPair::markActive(bus);
}
