/*
 * Sweeps a chain of first-order allpass sections on each channel with a sine LFO, feeds each
 * channel's last output back into its chain and mixes the result with the input. Parameter changes
 * only raise the dirty flag, and renderAudio then runs design to turn the rows into targets. Each
 * block advances the depth and centre glides and the LFO angle, computes one section coefficient
 * per channel for the block's end, and ramps to it sample by sample. initAudio must run first: it
 * restarts the LFO, sets a one-second tail and forces a design.
 */
#include "effects/EffectPhaser.h"

#include "state/Context.h"
#include "effects/StereoPair.h"

#include <cmath>

namespace
{
// "Rate": e^(4.6052 v - 2.3026) Hz. "Depth": sweep of 3.5 v^2 in natural-log units (e^+-3.5).
// "Feedback": (2 - v) v 0.99, negated by "Invert Feedback". "Center": 100 e^(4.605 v) Hz, moved by
// e^(-+0.693 "Spread") for left and right (up to an octave each way). "Mix": out = x + mix (y - x).
// "Poles": 2, 4, 6 or 8 sections per channel.
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectPhaser"),
    paramFrequency("Rate", "Hz", 0.1, 0.5, 10),
    paramPercent("Depth", 0.5),
    paramPercent("Feedback", 0.5),
    paramFrequency("Center", "Hz", 100, 0.5, 10000),
    paramPercent("Spread", 0),
    paramPercent("Mix", 0.5),
    paramChoice("Poles", "2|4|6|8", 1),
    paramSwitch("Invert Feedback"),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectPhaser::kRate, "Rate"},
                                 {EffectPhaser::kDepth, "Depth"},
                                 {EffectPhaser::kFeedback, "Feedback"},
                                 {EffectPhaser::kCenter, "Center"},
                                 {EffectPhaser::kSpread, "Spread"},
                                 {EffectPhaser::kMix, "Mix"},
                                 {EffectPhaser::kPoles, "Poles"},
                                 {EffectPhaser::kInvertFeedback, "Invert Feedback"}}),
              "the row constants must name the rows in table order");

} // namespace

EffectPhaser::EffectPhaser(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectPhaser::parameterTable()
{
    return kTable;
}

double EffectPhaser::rateHz(double v)
{
    return std::exp(4.6052 * dsp::unit(v) - 2.3026);
}

float EffectPhaser::sectionCoefficient(double x)
{
    // A negative x would push the cubic above 1, and x = 0 gives exactly 1. For x = 0.0208 (1 kHz
    // at 48 kHz) the cubic gives about 0.880.
    x = std::max(x, 0.0);
    double a = 1.0 + x * (-6.1 + x * (16.0 - 29.0 * x));
    return static_cast<float>(std::max(a, static_cast<double>(kMinCoefficient)));
}

void EffectPhaser::design()
{
    rate = rateHz(modulatedReal(kRate));
    const double d = dsp::unit(modulatedReal(kDepth));
    depth.target = 3.5 * d * d;
    const double c = dsp::unit(modulatedReal(kCenter));
    const double s = dsp::unit(modulatedReal(kSpread));
    centre[0].target = 100.0 * std::exp(4.605 * c - 0.693 * s);
    centre[1].target = 100.0 * std::exp(4.605 * c + 0.693 * s);
    const double f = dsp::unit(modulatedReal(kFeedback));
    double fb = (2.0 - f) * f * 0.99;
    if (getInt(kInvertFeedback) != 0)
        fb = -fb;
    feedbackTarget = static_cast<float>(fb);
    mixTarget = static_cast<float>(dsp::unit(modulatedReal(kMix)));
    // The Poles choice 0..3 gives 2, 4, 6 or 8 sections, so the default index 1 gives 4; the clamp
    // keeps the count within kMaxSections.
    sections = 2 * (std::clamp(getInt(kPoles), 0, 3) + 1);
}

void EffectPhaser::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    angle = 0;
    if (context != nullptr)
        setTailLength(static_cast<int>(kTailSeconds * context->sampleRate));
    dirty.store(true, std::memory_order_relaxed);
}

void EffectPhaser::renderAudio(Bus* bus, int n)
{
    // On the first block design runs even if nothing is dirty, so that the targets exist before
    // the jumps below.
    if (dirty.exchange(false, std::memory_order_relaxed) || isFirstRender())
        design();
    const double fs = context->sampleRate;
    const bool first = isFirstRender();
    if (first)
    {
        depth.jump(depth.target);
        centre[0].jump(centre[0].target);
        centre[1].jump(centre[1].target);
        feedback = feedbackTarget;
        mix = mixTarget;
        for (auto& channel : chain)
            for (auto& section : channel)
                section.reset();
        lastOut[0] = lastOut[1] = 0.0f;
    }
    else
    {
        // Block length in sixtieths of a second: 64 samples at 48 kHz give 0.08.
        const double fraction = n * 60.0 / fs;
        depth.advance(fraction, 0.0);
        centre[0].advance(fraction, 0.0);
        centre[1].advance(fraction, 0.0);
    }
    // The LFO moves once per block, not per sample. fmod runs only after a full turn, which keeps
    // the angle in 0..2π.
    angle += dsp::kTwoPi * rate * n / fs;
    if (angle >= dsp::kTwoPi)
        angle = std::fmod(angle, dsp::kTwoPi);
    // Scales the centre by e^(±depth). At full depth (3.5) that is about 0.03 to 33 times the
    // centre.
    const double sweep = std::exp(std::sin(angle) * depth.current);

    float start[2];
    float stepPerSample[2];
    for (int c = 0; c < 2; ++c)
    {
        const float target = sectionCoefficient(centre[c].current * sweep / fs);
        // The coefficient ramps linearly from where the last block ended; the first block starts
        // at its target.
        start[c] = first ? target : coefficient[c];
        stepPerSample[c] = (target - start[c]) / static_cast<float>(n);
        coefficient[c] = target;
    }

    const float glide = glideRate;
    const int count = sections;
    for (int c = 0; c < 2; ++c)
    {
        float* x = bus->channels[c];
        dsp::AllpassSection1* sec = chain[c];
        float a = start[c];
        // Both channels glide feedback and mix from the same stored values, which are written back
        // only after channel 1, so the two channels follow one trajectory.
        float fb = feedback;
        float m = mix;
        float last = lastOut[c];
        for (int i = 0; i < n; ++i)
        {
            a += stepPerSample[c];
            dsp::followTarget(fb, feedbackTarget, glide);
            dsp::followTarget(m, mixTarget, glide);
            // The offset that keeps the states clear of denormals is taken out of what is fed back,
            // so that feedback near 0.99 does not raise it a hundredfold into an audible tail.
            float y = x[i] + dsp::kDenormalOffset + fb * (last - dsp::kDenormalOffset);
            for (int k = 0; k < count; ++k)
                y = sec[k].tick(y, a);
            last = y;
            x[i] += m * (y - x[i]);
        }
        lastOut[c] = dsp::flushTiny(last);
        // Unused sections are cleared, so raising Poles later brings them in from silence instead
        // of from old state.
        for (int k = 0; k < kMaxSections; ++k)
        {
            if (k < count)
                sec[k].flush();
            else
                sec[k].reset();
        }
        if (c == 1)
        {
            feedback = fb;
            mix = m;
        }
    }

    StereoPair::markActive(bus);
}
