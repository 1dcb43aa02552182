#include "effects/EffectLoFi.h"

#include "state/Context.h"
#include "effects/StereoPair.h"

#include <algorithm>
#include <cmath>

// Row formulas:
//   "Sample Rate"  holds per second 2000 e^(3.2189 v) (2..50 kHz); per sample min(rate / fs, 1), and
//                  every sample at the top setting whatever the sample rate
//   "Jitter"       j = 0.5 v^2: each hold's length is stretched by up to 1 / (1 - j)
//   "Mix"          y = x + mix (held - x), gliding
//   "Bit Depth"    2^(14 v + 1) levels per unit; "Bit Bias" moves the rounding point towards floor;
//   "Slew Rate"    largest change per hold (0.8 v + 0.2)^4. At the top depth with "Slew Rate" at 0.99
//                  or more the held value is the plain input.
// There is no tail: a silent block ends the effect's work and the next audio starts from cleared holds.

namespace
{
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectLoFi"),
    paramFrequency("Sample Rate", "kHz", 2, 0.5, 50),
    paramSquared("Jitter", "%", 0, 0, 50),
    paramPercent("Mix", 1),
    paramNormalized("Bit Depth", nullptr, 2, 1, 16),
    paramPercent("Bit Bias", 0),
    paramPercent("Slew Rate", 1),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectLoFi::kSampleRate, "Sample Rate"},
                                 {EffectLoFi::kJitter, "Jitter"},
                                 {EffectLoFi::kMix, "Mix"},
                                 {EffectLoFi::kBitDepth, "Bit Depth"},
                                 {EffectLoFi::kBitBias, "Bit Bias"},
                                 {EffectLoFi::kSlewRate, "Slew Rate"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectLoFi::EffectLoFi(Module* parent) : Effect(parent, Silence::Stops)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectLoFi::parameterTable()
{
    return kTable;
}

namespace
{
// "Sample Rate" at or above this is no reduction at all.
constexpr double kTopRate = 49999.0;
} // namespace

void EffectLoFi::setParameter(int index, ParamValue& value)
{
    Effect::setParameter(index, value);
    switch (index)
    {
    case kSampleRate:
        setRate();
        break;
    case kJitter:
    {
        const double v = std::clamp(modulatedReal(kJitter), 0.0, 1.0);
        jitter = static_cast<float>(0.5 * v * v);
        break;
    }
    case kMix:
        mix.target = static_cast<float>(std::clamp(modulatedReal(kMix), 0.0, 1.0));
        break;
    case kBitDepth:
    case kBitBias:
    case kSlewRate:
        setShape();
        break;
    default:
        break;
    }
}

void EffectLoFi::setRate()
{
    const double rate = 2000.0 * std::exp(3.2189 * std::clamp(modulatedReal(kSampleRate), 0.0, 1.0));
    const double fs = context != nullptr ? context->sampleRate : 44100.0;
    holdRate = rate >= kTopRate ? 1.0f : static_cast<float>(std::min(rate / fs, 1.0));
}

void EffectLoFi::setShape()
{
    shape = dsp::LoFiShape::make(modulatedReal(kBitDepth), modulatedReal(kBitBias), modulatedReal(kSlewRate));
}

void EffectLoFi::clearHolds()
{
    phase = 0.0f;
    step = holdRate;
    held[0] = held[1] = 0.0f;
}

void EffectLoFi::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setRate();
    setShape();
    mix.target = static_cast<float>(std::clamp(modulatedReal(kMix), 0.0, 1.0));
    clearHolds();
}

void EffectLoFi::renderAudio(Bus* bus, int n)
{
    if (isFirstRender())
    {
        clearHolds();
        mix.jump(mix.target);
    }
    const dsp::SampleGlide::Ramp mixRamp = mix.block(glideRate, n);
    const dsp::LoFiShape s = shape;
    const float rho = holdRate;
    const float j = jitter;
    const bool activeL = (bus->activeMask & StereoPair::kLeft) != 0;
    const bool activeR = (bus->activeMask & StereoPair::kRight) != 0;
    float* left = bus->channels[0];
    float* right = bus->channels[1];
    float m = mixRamp.start;
    for (int i = 0; i < n; ++i)
    {
        m += mixRamp.step;
        const float xl = activeL ? left[i] : 0.0f;
        const float xr = activeR ? right[i] : 0.0f;
        if (phase - step < 0.0f)
        {
            phase = phase - step + 1.0f;
            step = j > 0.0f ? rho * (1.0f - j * random.unipolar()) : rho;
            held[0] = dsp::loFiHold(xl, held[0], s);
            held[1] = dsp::loFiHold(xr, held[1], s);
        }
        else
        {
            phase -= step;
        }
        // x + m (held - x), written so that m = 0 and m = 1 give x and the held value exactly.
        if (activeL)
            left[i] = m * held[0] + (1.0f - m) * xl;
        if (activeR)
            right[i] = m * held[1] + (1.0f - m) * xr;
    }
}
