#include "effects/EffectFreqShifter.h"

#include "state/Context.h"
#include "effects/StereoPair.h"

#include <cmath>

namespace
{
// "Range": 0.05 e^(11.512925 v) Hz; "Depth" scales it by 2v - 1 (-100..100 %); "Feedback" feeds half
// of its value of the shifted signal back; "Mix": out = x + mix (shifted - x).
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectFreqShifter"),
    paramChoice("Mode", "Up|Down|Up/Down|Down/Up", 0),
    paramFrequency("Range", "Hz", 0.05, 0.6, 5000),
    paramNormalized("Depth", "%", -100, 1, 100),
    paramPercent("Feedback", 0),
    paramPercent("Mix", 1),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectFreqShifter::kMode, "Mode"},
                                 {EffectFreqShifter::kRange, "Range"},
                                 {EffectFreqShifter::kDepth, "Depth"},
                                 {EffectFreqShifter::kFeedback, "Feedback"},
                                 {EffectFreqShifter::kMix, "Mix"}}),
              "the row constants must name the rows in table order");

// Beyond a quarter of the sample rate the oscillator's recursion stops being an oscillator; the rows
// reach 5 kHz, which is 0.227 of 22.05 kHz.
constexpr double kMaxShiftRatio = 0.25;
} // namespace

EffectFreqShifter::EffectFreqShifter(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectFreqShifter::parameterTable()
{
    return kTable;
}

double EffectFreqShifter::shiftHz() const
{
    const double range = 0.05 * std::exp(11.512925 * std::clamp(modulatedReal(kRange), 0.0, 1.0));
    double f = range * (2.0 * std::clamp(modulatedReal(kDepth), 0.0, 1.0) - 1.0);
    const int mode = getInt(kMode);
    if (mode == kDown || mode == kDownUp)
        f = -f;
    return f;
}

void EffectFreqShifter::design()
{
    const double rate = context != nullptr ? context->sampleRate : 44100.0;
    stepTarget = dsp::quadratureStep(std::clamp(shiftHz() / rate, -kMaxShiftRatio, kMaxShiftRatio));
    feedbackTarget = static_cast<float>(0.5 * std::clamp(modulatedReal(kFeedback), 0.0, 1.0));
    mixTarget = static_cast<float>(std::clamp(modulatedReal(kMix), 0.0, 1.0));
    const int mode = getInt(kMode);
    rightInverted = mode == kUpDown || mode == kDownUp;
}

void EffectFreqShifter::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    // The oscillator keeps running across silences; it starts once here.
    oscillator.reset();
    for (auto& h : hilbert)
        h.reset();
    lastShifted[0] = lastShifted[1] = 0.0f;
    if (context != nullptr)
        setTailLength(static_cast<int>(kTailSeconds * context->sampleRate));
    dirty.store(true, std::memory_order_relaxed);
}

void EffectFreqShifter::renderAudio(Bus* bus, int n)
{
    if (dirty.exchange(false, std::memory_order_relaxed) || isFirstRender())
        design();
    if (isFirstRender())
    {
        // After silence the glides start at their targets and the filters from rest.
        step = stepTarget;
        feedback = feedbackTarget;
        mix = mixTarget;
        for (auto& h : hilbert)
            h.reset();
        lastShifted[0] = lastShifted[1] = 0.0f;
    }

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const float glide = glideRate;
    const float sign = rightInverted ? -1.0f : 1.0f;
    for (int i = 0; i < n; ++i)
    {
        dsp::followTarget(step, stepTarget, glide);
        dsp::followTarget(feedback, feedbackTarget, glide);
        dsp::followTarget(mix, mixTarget, glide);
        float sine;
        float cosine;
        oscillator.tick(step, sine, cosine);

        const float xl = left[i];
        const float xr = right[i];
        // Chain A lags chain B by a quarter cycle: B cos + A sin moves the signal up by the
        // oscillator's frequency, -B cos + A sin down.
        const dsp::QuadratureAllpassChains::Out hl =
            hilbert[0].tick(xl + dsp::kDenormalOffset + feedback * lastShifted[0]);
        const dsp::QuadratureAllpassChains::Out hr =
            hilbert[1].tick(xr + dsp::kDenormalOffset + feedback * lastShifted[1]);
        const float shiftedL = hl.b * cosine + hl.a * sine;
        const float shiftedR = sign * hr.b * cosine + hr.a * sine;
        lastShifted[0] = shiftedL;
        lastShifted[1] = shiftedR;
        left[i] = xl + mix * (shiftedL - xl);
        right[i] = xr + mix * (shiftedR - xr);
    }
    oscillator.holdOrbit(step);
    for (auto& h : hilbert)
        h.flush();
    lastShifted[0] = dsp::flushTiny(lastShifted[0]);
    lastShifted[1] = dsp::flushTiny(lastShifted[1]);

    StereoPair::markActive(bus);
}
