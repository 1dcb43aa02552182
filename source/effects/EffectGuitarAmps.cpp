#include "effects/EffectGuitarAmps.h"

#include "state/Context.h"
#include "effects/StereoPair.h"

#include <algorithm>
#include <cmath>

// Row formulas:
//   "Model"   0 "F" (Fender), 1 "V" (Vox), 2 "M" (Marshall), 3 "M HOT" (MarshallHotRod)
//   "Gain", "Bass", "Mid", "Treble", "Volume"  the model's settings 0..4, each 0..1
//   "Output"  0.1 v^3, gliding
// The model runs mono on the left channel at 4 times the rate below 64 kHz, twice below 128 kHz and at
// the plain rate above; the result goes to both channels.
//
// Level: zero-stuffing keeps 1 / factor of the signal and the quarter-band filter has gain 2, so the
// model would see 2 / factor of the input, twice as hot at 96 kHz as at 48 kHz. The input is scaled by
// factor / 4, so every rate drives the model as the 4-times rate does (half the input).

namespace
{
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectGuitarAmps"),
    paramChoice("Model", "F|V|M|M HOT", 0),
    paramPercent("Gain", 0.5),
    paramPercent("Bass", 0.5),
    paramPercent("Mid", 0.5),
    paramPercent("Treble", 0.5),
    paramPercent("Volume", 1),
    paramVolume("Output", 0.629961, 12),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectGuitarAmps::kModel, "Model"},
                                 {EffectGuitarAmps::kGain, "Gain"},
                                 {EffectGuitarAmps::kBass, "Bass"},
                                 {EffectGuitarAmps::kMid, "Mid"},
                                 {EffectGuitarAmps::kTreble, "Treble"},
                                 {EffectGuitarAmps::kVolume, "Volume"},
                                 {EffectGuitarAmps::kOutput, "Output"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectGuitarAmps::EffectGuitarAmps(Module* parent) : Effect(parent, Silence::RingsThenSleeps)
{
    models[0] = newFender();
    models[1] = newVox();
    models[2] = newMarshall();
    models[3] = newMarshallHotRod();
    initParams(kTable, nullptr, true);
}

EffectGuitarAmps::~EffectGuitarAmps() = default;

const Param* EffectGuitarAmps::parameterTable()
{
    return kTable;
}

int EffectGuitarAmps::oversampling(float sampleRate)
{
    if (sampleRate < 64000.0f)
        return 4;
    if (sampleRate < 128000.0f)
        return 2;
    return 1;
}

void EffectGuitarAmps::setParameter(int index, ParamValue& value)
{
    Effect::setParameter(index, value);
    if (index == kModel)
        setCurrent(getInt(kModel));
    else if (index >= kGain && index <= kVolume)
    {
        // The model that renders now follows at once; a newly selected one gets all five when it
        // is switched in.
        models[current]->setParameter(index - kGain, static_cast<float>(modulatedReal(index)));
    }
    else if (index == kOutput)
    {
        const double v = std::clamp(modulatedReal(kOutput), 0.0, 1.0);
        output.target = static_cast<float>(0.1 * v * v * v);
    }
}

void EffectGuitarAmps::setCurrent(int model)
{
    requested.store(std::clamp(model, 0, kModels - 1), std::memory_order_relaxed);
}

void EffectGuitarAmps::sendParameters(GuitarAmp& model)
{
    for (int p = 0; p < GuitarAmp::kNumParameters; ++p)
        model.setParameter(p, static_cast<float>(modulatedReal(kGain + p)));
}

void EffectGuitarAmps::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    const float fs = context != nullptr ? context->sampleRate : 44100.0f;
    factor = oversampling(fs);
    period = 1.0f / (fs * static_cast<float>(factor));
    inputScale = static_cast<float>(factor) / 4.0f;
    current = requested.load(std::memory_order_relaxed);
    for (auto& model : models)
    {
        model->init(period);
        sendParameters(*model);
    }
    upFilter.init();
    downFilter.init();
    setTailLength(static_cast<int>(kTailSeconds * fs));
}

void EffectGuitarAmps::renderAudio(Bus* bus, int n)
{
    const int wanted = requested.load(std::memory_order_relaxed);
    if (wanted != current)
    {
        models[wanted]->init(period);
        sendParameters(*models[wanted]);
        current = wanted;
    }
    if (isFirstRender())
    {
        output.jump(output.target);
    }

    // Zero-stuff the left channel up to the model's rate.
    const bool left = (bus->activeMask & StereoPair::kLeft) != 0;
    const int m = n * factor;
    const float* in = bus->channels[0];
    for (int i = 0; i < n; ++i)
    {
        float* frame = work + i * factor;
        frame[0] = ((left ? in[i] : 0.0f) + dsp::kDenormalOffset) * inputScale;
        for (int k = 1; k < factor; ++k)
            frame[k] = 0.0f;
    }
    upFilter.process(work, m);
    models[current]->render(work, m);
    downFilter.process(work, m);

    const dsp::SampleGlide::Ramp gain = output.block(glideRate, n);
    StereoPair::claim(bus, n);
    float* outL = bus->channels[0];
    float* outR = bus->channels[1];
    float g = gain.start;
    for (int i = 0; i < n; ++i)
    {
        g += gain.step;
        const float y = g * work[i * factor];
        outL[i] = y;
        outR[i] = y;
    }
}
