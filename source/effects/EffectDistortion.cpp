#include "effects/EffectDistortion.h"

#include "state/Context.h"
#include "effects/StereoPair.h"

#include <algorithm>
#include <cmath>

// Row formulas:
//   "Drive"    g = e^(3.454 v), gliding (the transistor and curve modes drive by g^2, the tube's two
//              stages by 2g and g).
//   "Low Cut"  20 e^(3.912 v) Hz, "High Cut" 1000 e^(3.218 v) Hz: one-pole corners.
//   "Dry"      "Dry"^2 (2 - 2m), "Wet" "Wet"^2 2m with m = "Mix": a linear law, both 1 at the middle.
//   "Rectify"  r: x + r (|x| - x), moving 1 % of the way to the row per block.
//   "Curve"    101 points over -1..1 read with the four-point cubic; its value at 0 is taken off so
//              that a curve that does not pass through 0 adds no constant offset to silence.

namespace
{
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectDistortion"),
    paramNormalized("Drive", "dB", 0, 0.5, 60),
    paramChoice("Mode", "Transistor|Tube|Curve...", 0),
    paramFrequency("Low Cut", "Hz", 20, 0, 1000),
    paramFrequency("High Cut", "kHz", 1, 1, 25),
    paramVolume("Dry", 0),
    paramVolume("Wet", 0.629961),
    paramPercent("Rectify", 0),
    paramRealArray("Curve", nullptr, -1, 0, 1, EffectDistortion::kCurvePoints, Param::kDisplayCurve),
    paramPercent("Mix", 0.5),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectDistortion::kDrive, "Drive"},
                                 {EffectDistortion::kMode, "Mode"},
                                 {EffectDistortion::kLowCut, "Low Cut"},
                                 {EffectDistortion::kHighCut, "High Cut"},
                                 {EffectDistortion::kDry, "Dry"},
                                 {EffectDistortion::kWet, "Wet"},
                                 {EffectDistortion::kRectify, "Rectify"},
                                 {EffectDistortion::kCurve, "Curve"},
                                 {EffectDistortion::kMix, "Mix"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectDistortion::EffectDistortion(Module* parent) : Effect(parent, Silence::RingsThenSleeps)
{
    initParams(kTable, nullptr, true);
    // The straight line: point k maps the input (k - 50) / 50 to itself.
    for (int k = 0; k < kCurvePoints; ++k)
        setReal(kCurve, (k - 50) / 50.0, k);
    copyCurve();
}

const Param* EffectDistortion::parameterTable()
{
    return kTable;
}

namespace
{
// T(0): the tube curve's value at rest.
constexpr float kTubeRest = 0.09090909f;
} // namespace

float EffectDistortion::tubeCurve(float x)
{
    return x > -0.1f ? 1.0f / (-1.1f - x) + 1.0f : 1.0f / (0.9f - x) - 1.0f;
}

float EffectDistortion::sampleRate() const
{
    return context != nullptr ? context->sampleRate : 44100.0f;
}

void EffectDistortion::setParameter(int index, ParamValue& value)
{
    Effect::setParameter(index, value);
    switch (index)
    {
    case kDrive:
        setDrive();
        break;
    case kLowCut:
    case kHighCut:
        setFilters();
        break;
    case kDry:
    case kWet:
    case kMix:
        setMixGains();
        break;
    case kRectify:
    {
        rectifyTarget = static_cast<float>(dsp::unit(modulatedReal(kRectify)));
        break;
    }
    case kCurve:
        copyCurve();
        break;
    default:
        break;
    }
}

void EffectDistortion::setDrive()
{
    driveTarget = static_cast<float>(std::exp(3.454 * dsp::unit(modulatedReal(kDrive))));
    drive.target = driveTarget;
}

void EffectDistortion::setFilters()
{
    const double rate = sampleRate();
    lowCutCoefficient = dsp::onePoleCoefficient(20.0 * std::exp(3.912 * dsp::unit(modulatedReal(kLowCut))), rate);
    highCutCoefficient = dsp::onePoleCoefficient(1000.0 * std::exp(3.218 * dsp::unit(modulatedReal(kHighCut))), rate);
}

void EffectDistortion::setMixGains()
{
    const double m = dsp::unit(modulatedReal(kMix));
    const double d = dsp::unit(modulatedReal(kDry));
    const double w = dsp::unit(modulatedReal(kWet));
    dryTarget = static_cast<float>(d * d * (2.0 - 2.0 * m));
    wetTarget = static_cast<float>(w * w * 2.0 * m);
    dry.target = dryTarget;
    wet.target = wetTarget;
}

void EffectDistortion::copyCurve()
{
    // Runs on every point written (a whole curve arrives point by point); cheap enough at 101 points.
    const int count = std::min(getCount(kCurve), kCurvePoints);
    for (int k = 0; k < kCurvePoints; ++k)
        curve[k] = k < count ? static_cast<float>(std::clamp(getReal(kCurve, k), -1.0, 1.0)) : 0.0f;
    curveRest = curve[kCurvePoints / 2];
}

void EffectDistortion::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setDrive();
    setFilters();
    setMixGains();
    setTailLength(static_cast<int>(kTailSeconds * sampleRate()));
    rest();
}

// Falling asleep, the filters come to rest.
void EffectDistortion::rest()
{
    for (Channel& c : channels)
        c.reset();
}

void EffectDistortion::renderAudio(Bus* bus, int n)
{
    if (isFirstRender())
    {
        drive.jump(driveTarget);
        dry.jump(dryTarget);
        wet.jump(wetTarget);
        rectify = rectifyTarget;
    }
    else
    {
        rectify += 0.01f * (rectifyTarget - rectify);
    }
    const float r = rectify < 0.001f ? 0.0f : rectify;
    const dsp::SampleGlide::Ramp g = drive.block(glideRate, n);
    const dsp::SampleGlide::Ramp dryRamp = dry.block(glideRate, n);
    const dsp::SampleGlide::Ramp wetRamp = wet.block(glideRate, n);
    const float lc = lowCutCoefficient;
    const float hc = highCutCoefficient;
    const int mode = std::clamp(getInt(kMode), 0, 2);

    StereoPair::claim(bus, n);
    for (int ch = 0; ch < 2; ++ch)
    {
        Channel& s = channels[ch];
        float* x = bus->channels[ch];
        float gain = g.start;
        float dg = dryRamp.start;
        float wg = wetRamp.start;
        for (int i = 0; i < n; ++i)
        {
            gain += g.step;
            dg += dryRamp.step;
            wg += wetRamp.step;
            const float in = x[i];
            float y;
            if (mode == kTube)
            {
                const float b = s.high1.lowPass(2.0f * gain * in, hc);
                float b1 = tubeCurve(b) - kTubeRest;
                b1 -= s.low1.lowPass(b1, lc);
                const float b2 = s.high2.lowPass(gain * b1, hc);
                y = tubeCurve(b2) - kTubeRest;
                y += r * (std::fabs(y) - y);
                y -= s.low2.lowPass(y, lc);
            }
            else
            {
                const float rectified = in + r * (std::fabs(in) - in);
                if (mode == kTransistor)
                {
                    float e = 0.5f * gain * gain * rectified;
                    e -= s.low1.lowPass(e, lc);
                    // |e + 0.6| - 0.2 - |e - 0.4|: 2e limited to -1.2..0.8, an asymmetric clip.
                    y = std::clamp(2.0f * e, -1.2f, 0.8f);
                }
                else
                {
                    float e = gain * gain * rectified;
                    e -= s.low1.lowPass(e, lc);
                    const float position = 50.0f * (std::clamp(e, -1.0f, 1.0f) + 1.0f);
                    y = dsp::cubicTableRead(curve, kCurvePoints, position) - curveRest;
                }
                y = s.high1.lowPass(y, hc);
            }
            x[i] = y * wg + in * dg;
        }
        s.flush();
    }
}
