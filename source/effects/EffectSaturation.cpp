#include "effects/EffectSaturation.h"

#include "state/Context.h"
#include "effects/StereoPair.h"

#include <algorithm>
#include <cmath>

// Row formulas:
//   "Thresh"      t = e^(2.7631 v - 2.7631): the clip level, -24..0 dB; the shaper's input is divided
//                 by it and its output multiplied by it.
//   "Drive"       input gain 0.5 e^(4.60517 v) / t (0..40 dB; with the shaper's slope 2 at rest the
//                 small-signal gain of the shaped part is e^(4.60517 v)).
//   "Low Drive"   a = e^(2 v - 2): a low shelf at 1 kHz of amount (a - 1) / 2 before the shaper, so the
//                 lows enter it multiplied by (1 + a) / 2 (-4.9..0 dB).
//   "High Drive"  h = e^(-2 v): a high shelf at 8 kHz of amount 0.5 / h - 0.5, so the highs enter the
//                 shaper multiplied by (1 + 1 / h) / 2 (0..+12.4 dB).
//   "Density"     d: the curve x ((1 - 2d) x^2 + 2d) after the clip (0.75 the classic 1.5x - 0.5x^3,
//                 0.5 the bare clip, 0 x^3, 1 2x - x^3).
//   "High Bypass" 40 e^(5.9915 v) Hz: the part above it passes around the shaper.
// The shelves are first-order sections (x + amount lp(x), u + amount (u - lp(u))) whose inverses after
// the shaper rebuild their input exactly: below the clip the chain is flat, and what the shelves change
// is only how hard each band drives the curve.

namespace
{
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectSaturation"),
    paramNormalized("Thresh", "dB", -24, 0.5, 0),
    paramNormalized("Drive", "dB", 0, 0, 40),
    paramNormalized("Low Drive", "dB", -12, 0.5, 12),
    paramNormalized("High Drive", "dB", -12, 0.5, 12),
    paramNormalized("Density", "%", -100, 0.75, 100),
    paramFrequency("High Bypass", "Hz", 40, 0.5, 16000),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectSaturation::kThresh, "Thresh"},
                                 {EffectSaturation::kDrive, "Drive"},
                                 {EffectSaturation::kLowDrive, "Low Drive"},
                                 {EffectSaturation::kHighDrive, "High Drive"},
                                 {EffectSaturation::kDensity, "Density"},
                                 {EffectSaturation::kHighBypass, "High Bypass"}}),
              "the row constants must name the rows in table order");
} // namespace

namespace
{
// The split's one-pole coefficient: the usual cheap approximation of 1 - e^(-2 pi f / fs) with a
// gentler cubic term, held at 1 so that the split never overshoots at high corners and low rates.
float splitCoefficient(double frequency, double sampleRate)
{
    double b = std::max(frequency / sampleRate, 0.0);
    if (b > 0.548)
        return 1.0f;
    return static_cast<float>(std::min(((b * b - b) * 14.5 + dsp::kTwoPi) * b, 1.0));
}

} // namespace

EffectSaturation::EffectSaturation(Module* parent) : Effect(parent, Silence::RingsThenSleeps)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectSaturation::parameterTable()
{
    return kTable;
}

float EffectSaturation::sampleRate() const
{
    return context != nullptr ? context->sampleRate : 44100.0f;
}

void EffectSaturation::setParameter(int index, ParamValue& value)
{
    Effect::setParameter(index, value);
    switch (index)
    {
    case kThresh:
    case kDrive:
        setLevels();
        break;
    case kLowDrive:
        setLow();
        break;
    case kHighDrive:
        setHigh();
        break;
    case kDensity:
        densityTarget = static_cast<float>(dsp::unit(modulatedReal(kDensity)));
        break;
    case kHighBypass:
        setHighThru();
        break;
    default:
        break;
    }
}

void EffectSaturation::setLevels()
{
    double t = std::exp(2.7631 * dsp::unit(modulatedReal(kThresh)) - 2.7631);
    thresholdTarget = static_cast<float>(t);
    inputGainTarget = static_cast<float>(0.5 * std::exp(4.60517 * dsp::unit(modulatedReal(kDrive))) / t);
    inputGain.target = inputGainTarget;
    threshold.target = thresholdTarget;
}

void EffectSaturation::setLow()
{
    lowGainTarget = static_cast<float>(std::exp(2.0 * dsp::unit(modulatedReal(kLowDrive)) - 2.0));
}

void EffectSaturation::setHigh()
{
    highCutTarget = static_cast<float>(std::exp(-2.0 * dsp::unit(modulatedReal(kHighDrive))));
}

void EffectSaturation::setHighThru()
{
    splitTarget = splitCoefficient(40.0 * std::exp(5.9915 * dsp::unit(modulatedReal(kHighBypass))), sampleRate());
}

void EffectSaturation::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    const float rate = sampleRate();
    lowCorner = dsp::onePoleCoefficient(1000.0, rate);
    highCorner = dsp::onePoleCoefficient(8000.0, rate);
    setLevels();
    setLow();
    setHigh();
    setHighThru();
    setTailLength(static_cast<int>(kTailSeconds * rate));
    for (Channel& c : channels)
        c.reset();
}

void EffectSaturation::Channel::flush()
{
    split.flush();
    lowPre = dsp::flushTiny(lowPre);
    highPre = dsp::flushTiny(highPre);
    lowPost = dsp::flushTiny(lowPost);
    highPost = dsp::flushTiny(highPost);
}

// Falling asleep, the filters come to rest.
void EffectSaturation::rest()
{
    for (Channel& c : channels)
        c.reset();
}

void EffectSaturation::renderAudio(Bus* bus, int n)
{
    if (isFirstRender())
    {
        split = splitTarget;
        lowGain = lowGainTarget;
        highCut = highCutTarget;
        density = densityTarget;
        inputGain.jump(inputGainTarget);
        threshold.jump(thresholdTarget);
    }
    else
    {
        // Per-block smoothing of the settings that shape the filters and the curve.
        const float blockGlide = std::min(static_cast<float>(n) * glideRate, 1.0f);
        split += (splitTarget - split) * blockGlide;
        lowGain += (lowGainTarget - lowGain) * blockGlide;
        highCut += (highCutTarget - highCut) * blockGlide;
        density += (densityTarget - density) * std::min(0.3f * blockGlide, 1.0f);
    }
    const dsp::SampleGlide::Ramp gainIn = inputGain.block(glideRate, n);
    const dsp::SampleGlide::Ramp gainOut = threshold.block(glideRate, n);

    // Low shelf: u = x + kl lp(x), lp at 1 kHz; its inverse solves for x from u.
    const float kl = 0.5f * (lowGain - 1.0f);
    const float c1 = lowCorner;
    const float lowDirect = 1.0f + kl * c1;
    const float lowState = kl * (1.0f - c1);
    const float lowInverse = 1.0f / lowDirect;
    // High shelf: w = u + kh (u - lp(u)), lp at 8 kHz, highs multiplied by 1 + kh.
    const float kh = 0.5f / highCut - 0.5f;
    const float c2 = highCorner;
    const float highDirect = 1.0f + kh - kh * c2;
    const float highState = kh * (1.0f - c2);
    const float highInverse = 1.0f / highDirect;
    const float twoD = 2.0f * density;
    const float cubic = 1.0f - twoD;
    const float cs = split;

    StereoPair::claim(bus, n);
    // One sample of one channel. The shelves' states each wait for their previous sample, so the two
    // channels run side by side in one loop, where their chains overlap; the states are local copies,
    // which stay in registers across the writes to the audio.
    auto saturate = [&](Channel& s, float in, float gi, float go) {
        const float low = s.split.lowPass(in, cs);
        const float bypassed = in - low;

        float v = low * gi;
        // Pre-emphasis.
        float u = lowDirect * v + lowState * s.lowPre;
        s.lowPre += c1 * (v - s.lowPre);
        float w = highDirect * u - highState * s.highPre;
        s.highPre += c2 * (u - s.highPre);
        // Clip: 2w limited to +-1 (|w + 0.5| - |w - 0.5|, computed as a clamp so that the clipped level
        // is exact however hard the drive), then the density curve.
        float y = std::clamp(2.0f * w, -1.0f, 1.0f);
        y *= cubic * y * y + twoD;
        // De-emphasis: the inverse shelves in reverse order.
        float uh = (y + highState * s.highPost) * highInverse;
        s.highPost += c2 * (uh - s.highPost);
        float vl = (uh - lowState * s.lowPost) * lowInverse;
        s.lowPost += c1 * (vl - s.lowPost);

        return vl * go + bypassed;
    };
    Channel l = channels[0], r = channels[1];
    float* xl = bus->channels[0];
    float* xr = bus->channels[1];
    float gi = gainIn.start;
    float go = gainOut.start;
    for (int i = 0; i < n; ++i)
    {
        gi += gainIn.step;
        go += gainOut.step;
        xl[i] = saturate(l, xl[i], gi, go);
        xr[i] = saturate(r, xr[i], gi, go);
    }
    l.flush();
    r.flush();
    channels[0] = l;
    channels[1] = r;
}
