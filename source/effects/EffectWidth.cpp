#include "effects/EffectWidth.h"

#include "state/Context.h"
#include "effects/StereoPair.h"

#include <algorithm>
#include <cmath>

// Row formulas:
//   "Delay"  0.1 v^2 s (0..100 ms) on the right channel, rounded down to whole samples
//   "Trim"   the delayed right channel times e^(1.38629 (v - 0.5)) (0.5..2), gliding
// The left channel passes unchanged.

namespace
{
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectWidth"),
    paramSquared("Delay", "ms", 0, 0.5, 100),
    paramNormalized("Trim", "dB", -6, 0.5, 6),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectWidth::kDelay, "Delay"},
                                 {EffectWidth::kTrim, "Trim"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectWidth::EffectWidth(Module* parent) : Effect(parent, Silence::RingsThenSleeps)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectWidth::parameterTable()
{
    return kTable;
}

void EffectWidth::setParameter(int index, ParamValue& value)
{
    Effect::setParameter(index, value);
    if (index == kDelay)
        setDelay();
    else if (index == kTrim)
        trim.target = static_cast<float>(std::exp(1.38629 * (std::clamp(modulatedReal(kTrim), 0.0, 1.0) - 0.5)));
}

void EffectWidth::setDelay()
{
    const double v = std::clamp(modulatedReal(kDelay), 0.0, 1.0);
    const double fs = context != nullptr ? context->sampleRate : 44100.0;
    // Rounded down; the small allowance keeps exact products (0.3^2 * 0.1 * 48000 = 432) from falling
    // one sample short through rounding.
    int samples = static_cast<int>(0.1 * v * v * fs + 0.000001);
    if (line.allocated())
        samples = std::min(samples, line.maxDelay());
    delay = std::max(samples, 0);
}

void EffectWidth::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    const float fs = context != nullptr ? context->sampleRate : 44100.0f;
    const int memory = static_cast<int>(kMemorySeconds * fs);
    line.allocate(memory);
    setDelay();
    setTailLength(memory);
}

bool EffectWidth::canRender() const
{
    return line.allocated();
}

// Falling asleep, the delay line forgets what it held.
void EffectWidth::rest()
{
    line.clear();
}

void EffectWidth::renderAudio(Bus* bus, int n)
{
    if (isFirstRender())
    {
        trim.jump(trim.target);
    }
    const dsp::SampleGlide::Ramp gain = trim.block(glideRate, n);
    const int d = delay;
    StereoPair::claim(bus, n, StereoPair::kRight);
    float* right = bus->channels[1];
    float g = gain.start;
    for (int i = 0; i < n; ++i)
    {
        g += gain.step;
        line.write(right[i]);
        right[i] = g * line.read(d);
    }
}
