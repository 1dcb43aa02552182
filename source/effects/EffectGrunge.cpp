#include "effects/EffectGrunge.h"

#include "state/Context.h"
#include "effects/StereoPair.h"

#include <algorithm>
#include <cmath>

// Row formulas:
//   "Bandwidth"  holds per sample min(6000 e^(1.38629 v) / fs, 1)
//   "Noise"      eight levels in percent: level k (from 1 on) joins a hold only when the noise value
//                is below 0.25^k, so the higher entries are ever rarer crackles
//   "Hum"        H = v^3, gliding; "Frequency" the hum in Hz (phase step 2 f / fs); "Harmonics"
//                h = 2 v - 1 feeds the previous wave value back into the phase (bright for h > 0,
//                rectified for h < 0)
//   "Modulate"   M: the noise follows the input by M, with a floor of (1 - M) 0.1
//   "Dry"        D = v^3, gliding
//   "Buzz"       kept with the settings; no effect on the sound

namespace
{
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectGrunge"),
    paramFrequency("Bandwidth", "kHz", 4, 1, 16),
    paramRealArray("Noise", "%", 0, 0, 100, EffectGrunge::kNoiseLevels),
    paramPercent("Hum", 0),
    paramReal("Frequency", "Hz", 50, 60, 400, Param::kDisplayLinear1),
    paramNormalized("Harmonics", "%", -100, 0.5, 100),
    paramPercent("Buzz", 0),
    paramPercent("Modulate", 0),
    paramVolume("Dry", 1),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectGrunge::kBandwidth, "Bandwidth"},
                                 {EffectGrunge::kNoise, "Noise"},
                                 {EffectGrunge::kHum, "Hum"},
                                 {EffectGrunge::kFrequency, "Frequency"},
                                 {EffectGrunge::kHarmonics, "Harmonics"},
                                 {EffectGrunge::kBuzz, "Buzz"},
                                 {EffectGrunge::kModulate, "Modulate"},
                                 {EffectGrunge::kDry, "Dry"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectGrunge::EffectGrunge(Module* parent) : Effect(parent, Silence::RingsThenSleeps)
{
    initParams(kTable, nullptr, true);
    setReal(kNoise, 50.0, 0);
}

const Param* EffectGrunge::parameterTable()
{
    return kTable;
}

namespace
{
// The noise floor below which the tail starts counting after the input went silent.
constexpr float kFloorQuiet = 0.0001f;
} // namespace

float EffectGrunge::sampleRate() const
{
    return context != nullptr ? context->sampleRate : 44100.0f;
}

void EffectGrunge::setParameter(int index, ParamValue& value)
{
    Effect::setParameter(index, value);
    switch (index)
    {
    case kBandwidth:
        setRate();
        break;
    case kNoise:
        setNoise();
        break;
    case kHum:
    {
        const double v = dsp::unit(modulatedReal(kHum));
        hum.target = static_cast<float>(v * v * v);
        break;
    }
    case kFrequency:
        setHum();
        break;
    case kHarmonics:
        harmonics = static_cast<float>(2.0 * dsp::unit(modulatedReal(kHarmonics)) - 1.0);
        break;
    case kModulate:
        modulate = static_cast<float>(dsp::unit(modulatedReal(kModulate)));
        break;
    case kDry:
    {
        const double v = dsp::unit(modulatedReal(kDry));
        dry.target = static_cast<float>(v * v * v);
        break;
    }
    default:
        break;
    }
}

void EffectGrunge::setRate()
{
    holdRate = static_cast<float>(std::min(6000.0 * std::exp(1.38629 * dsp::unit(modulatedReal(kBandwidth))) / sampleRate(), 1.0));
}

void EffectGrunge::setHum()
{
    // A frequency outside the row's range is held to it (and the phase step to at most 1, the
    // Nyquist frequency).
    const double f = std::clamp(getReal(kFrequency), 50.0, 400.0);
    humIncrement = static_cast<float>(std::min(2.0 * f / sampleRate(), 1.0));
}

void EffectGrunge::setNoise()
{
    const int count = std::min(getCount(kNoise), kNoiseLevels);
    for (int k = 0; k < kNoiseLevels; ++k)
    {
        const double level = k < count ? std::clamp(getReal(kNoise, k), 0.0, 100.0) / 100.0 : 0.0;
        noise[k] = static_cast<float>(level * level);
    }
}

void EffectGrunge::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setRate();
    setHum();
    setNoise();
    humPhase = wave = 0.0f;
    noiseFloor = 0.0f;
    holdPhase = 0.0f;
    noiseLeft = heldLeft = heldRight = 0.0f;
    setTailLength(static_cast<int>(kTailSeconds * sampleRate()));
}

// The tail counts only once the noise floor has died away.
bool EffectGrunge::ringing() const
{
    return noiseFloor >= kFloorQuiet;
}

void EffectGrunge::renderAudio(Bus* bus, int n)
{
    const bool input = StereoPair::inputActive(bus);
    if (isFirstRender())
    {
        hum.jump(hum.target);
        dry.jump(dry.target);
    }
    const dsp::SampleGlide::Ramp humRamp = hum.block(glideRate, n);
    const dsp::SampleGlide::Ramp dryRamp = dry.block(glideRate, n);
    const float rho = holdRate;
    const float inc = humIncrement;
    const float h = harmonics;
    const float m = modulate;
    const float floorTarget = (1.0f - m) * 0.1f;

    StereoPair::claim(bus, n);
    float* left = bus->channels[0];
    float* right = bus->channels[1];
    float H = humRamp.start;
    float D = dryRamp.start;
    for (int i = 0; i < n; ++i)
    {
        H += humRamp.step;
        D += dryRamp.step;
        // Hum: a phase ramp bent by the previous wave value, shaped into a soft parabola wave.
        const float u = h > 0.0f ? h * wave : -h * std::fabs(wave);
        float v = std::fmod(humPhase + 3.0f + inc + u, 2.0f) - 1.0f;
        humPhase = v - u;
        wave = (1.0f - std::fabs(v)) * v;

        if (input)
            noiseFloor = floorTarget;
        else
            noiseFloor *= 0.9999f;

        const float xl = left[i];
        const float xr = right[i];
        holdPhase -= rho;
        if (holdPhase < 0.0f)
        {
            holdPhase += 1.0f;
            const float before = noiseLeft;
            noiseLeft += 0.99f * (random.bipolar() - noiseLeft);
            const float e = std::fabs(before) + 0.00001f;
            const float noiseRight = std::fmod(e, 0.1f) * 20.0f - 1.0f;
            float level = noise[0];
            float rarity = 0.25f;
            for (int k = 1; k < kNoiseLevels; ++k, rarity *= 0.25f)
                if (e < rarity)
                    level += noise[k];
            const float humSample = H * wave;
            heldLeft = (xl * m + noiseFloor) * (noiseLeft * level + humSample);
            heldRight = (xr * m + noiseFloor) * (noiseRight * level + humSample);
        }
        left[i] = D * xl + heldLeft;
        right[i] = D * xr + heldRight;
    }
    if (!input && noiseFloor < kFloorQuiet)
        noiseFloor = dsp::flushTiny(noiseFloor);
}
