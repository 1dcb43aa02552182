/*
 * Simulates a rotating speaker from the mono sum of both channels. A state-variable filter splits
 * that sum at the crossover. The low part goes to both outputs under a bass gain swung by the bass
 * rotor's phase. The high part goes through a short delay line read by two microphones, whose
 * delays and gains follow the horn rotor's phase; the right one is offset by Mic Angle. Rotor
 * rates are kept in phase units per sample and glide towards the Speed row's targets at the Accel
 * rows' rates. initAudio must run first: it sizes the line, runs design and starts both rotors at
 * their target speeds.
 */
#include "effects/EffectRotary.h"

#include "state/Context.h"
#include "effects/StereoPair.h"

#include <cmath>

namespace
{
// "Crossover": 2 + 2000 v Hz. "Balance" b: bass gain 1 and horn gain 2b below 0.5, horn 1 and bass
// 2 - 2b from there. "Mic Angle": the right microphone hears the horn v half rotations later.
// "Bass Accel", "Horn Accel" A: the rate moves 0.1 e^(0.046052 A) / fs of the way per sample.
// The speed rows: 0.1 x 100^v rotations per second. "Bass Amp Mod": bass gain 0.5 + 2 P(phase) v;
// "Horn Amp Mod": horn gain 1 + 4 P(phase) v; "Horn Freq Mod" f: the horn delay sweeps
// 1 + (0.00175 + 0.0007 f) fs +- 0.25 x 0.0035 f fs samples.
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectRotary"),
    paramChoice("Speed", "Stop|Slow|Fast", 1),
    paramNormalized("Crossover", "Hz", 0, 0.5, 2000),
    paramPercent("Balance", 0.5),
    paramNormalized("Mic Angle", "deg", 0, 0.5, 180),
    paramReal("Bass Accel", "%", 0, 25, 100, Param::kDisplayLinear1),
    paramFrequency("Bass Slow", "Hz", 0.1, 0.5733, 10),
    paramFrequency("Bass Fast", "Hz", 0.1, 0.9117, 10),
    paramPercent("Bass Amp Mod", 0.5),
    paramReal("Horn Accel", "%", 0, 60, 100, Param::kDisplayLinear1),
    paramFrequency("Horn Slow", "Hz", 0.1, 0.4644, 10),
    paramFrequency("Horn Fast", "Hz", 0.1, 0.9376, 10),
    paramPercent("Horn Amp Mod", 0.5),
    paramPercent("Horn Freq Mod", 0.5),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectRotary::kSpeed, "Speed"},
                                 {EffectRotary::kCrossover, "Crossover"},
                                 {EffectRotary::kBalance, "Balance"},
                                 {EffectRotary::kMicAngle, "Mic Angle"},
                                 {EffectRotary::kBassAccel, "Bass Accel"},
                                 {EffectRotary::kBassSlow, "Bass Slow"},
                                 {EffectRotary::kBassFast, "Bass Fast"},
                                 {EffectRotary::kBassAmpMod, "Bass Amp Mod"},
                                 {EffectRotary::kHornAccel, "Horn Accel"},
                                 {EffectRotary::kHornSlow, "Horn Slow"},
                                 {EffectRotary::kHornFast, "Horn Fast"},
                                 {EffectRotary::kHornAmpMod, "Horn Amp Mod"},
                                 {EffectRotary::kHornFreqMod, "Horn Freq Mod"}}),
              "the row constants must name the rows in table order");

// Distance at which glideGain lands exactly on its target instead of closing in without end.
constexpr float kGainSnap = 0.0001f;

// Keeps a rotor phase in -1..1 (a rotation is 2 units).
double wrapRotation(double x)
{
    // For example, 2.5 becomes 0.5 and -3.2 becomes 0.8; values already in -1..1 are left as they
    // are.
    if (x > 1.0)
        x -= 2.0 * std::ceil((x - 1.0) / 2.0);
    if (x < -1.0)
        x += 2.0 * std::ceil((-1.0 - x) / 2.0);
    return x;
}

void glideGain(float& gain, float target, float fraction)
{
    gain += (target - gain) * fraction;
    if (std::fabs(target - gain) <= kGainSnap)
        gain = target;
}
} // namespace

EffectRotary::EffectRotary(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectRotary::parameterTable()
{
    return kTable;
}

double EffectRotary::rotorHz(double v)
{
    // v 0 gives 0.1 Hz, 0.5 gives 1 Hz and 1 gives 10 Hz.
    return 0.1 * std::pow(100.0, dsp::unit(v));
}

float EffectRotary::parabola(float x)
{
    // Over -1..1 this is 0 at -1, 0 and 1, with ±0.25 at ±0.5, so each rotation brings one swell
    // up and one down.
    return (1.0f - std::fabs(x)) * x;
}

double EffectRotary::bassHz() const
{
    // Rates count 2 units per rotation per sample, so multiplying by fs / 2 gives Hz.
    return context != nullptr ? bassRate * context->sampleRate / 2.0 : 0.0;
}

double EffectRotary::hornHz() const
{
    return context != nullptr ? hornRate * context->sampleRate / 2.0 : 0.0;
}

void EffectRotary::design()
{
    const double fs = context != nullptr ? context->sampleRate : 44100.0;
    const double T = 1.0 / fs;
    // For example, v 0.5 gives 1002 Hz.
    const double f = 2.0 + 2000.0 * dsp::unit(modulatedReal(kCrossover));
    crossover = dsp::svfExactFreq(static_cast<float>(dsp::kTwoPi * f * T), 1.0f);
    const double b = dsp::unit(modulatedReal(kBalance));
    // b 0.25 gives bass 1 and horn 0.5, b 0.75 gives horn 1 and bass 0.5, and at 0.5 both are 1.
    bassBalance = b < 0.5 ? 1.0f : static_cast<float>(2.0 - 2.0 * b);
    hornBalance = b < 0.5 ? static_cast<float>(2.0 * b) : 1.0f;
    micOffset = static_cast<float>(dsp::unit(modulatedReal(kMicAngle)));
    // The Accel rows are read unmodulated and clamped to 0..100. A = 25 gives about 0.316 / fs per
    // sample.
    bassAccel = 0.1 * std::exp(0.046052 * std::clamp(getReal(kBassAccel), 0.0, 100.0)) * T;
    hornAccel = 0.1 * std::exp(0.046052 * std::clamp(getReal(kHornAccel), 0.0, 100.0)) * T;
    bassAmpMod = static_cast<float>(dsp::unit(modulatedReal(kBassAmpMod)));
    hornAmpMod = static_cast<float>(dsp::unit(modulatedReal(kHornAmpMod)));
    const double fm = dsp::unit(modulatedReal(kHornFreqMod));
    // Horn delay in samples. At fm 0.5 and 48 kHz the centre is about 101.8 and the depth 84, so
    // with the parabola's ±0.25 the delay sweeps about 80.8..122.8.
    hornCentre = static_cast<float>(1.0 + (0.00175 + 0.0007 * fm) * fs);
    hornDepth = static_cast<float>(0.0035 * fm * fs);
}

void EffectRotary::targetRates(double& bass, double& horn) const
{
    const double T = context != nullptr ? context->samplePeriod : 1.0 / 44100.0;
    switch (getInt(kSpeed))
    {
    case kStop: bass = horn = 0.0; return;
    case kFast:
        // Hz times 2 T gives phase units per sample: 1 Hz at 48 kHz is about 0.0000417.
        bass = 2.0 * rotorHz(modulatedReal(kBassFast)) * T;
        horn = 2.0 * rotorHz(modulatedReal(kHornFast)) * T;
        return;
    default:
        bass = 2.0 * rotorHz(modulatedReal(kBassSlow)) * T;
        horn = 2.0 * rotorHz(modulatedReal(kHornSlow)) * T;
        return;
    }
}

void EffectRotary::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context == nullptr)
        return;
    // The line holds fs / 100 samples (480 at 48 kHz). Every read delay is capped at that, and the
    // tail is ten such periods, 0.1 s.
    const int period = static_cast<int>(std::floor(context->sampleRate / 100.0));
    line.allocate(period + 1);
    maxReadDelay = static_cast<float>(period);
    design();
    // Rates start at their targets, so the rotors do not spin up from rest. The microphones are
    // placed at hornCentre, which design has just set.
    targetRates(bassRate, hornRate);
    bassPhase = hornPhase = 0;
    for (auto& m : mic)
        m.place(std::min(hornCentre, maxReadDelay));
    low = band = 0.0f;
    setTailLength(10 * period);
    dirty.store(true, std::memory_order_relaxed);
}

bool EffectRotary::canRender() const
{
    return context != nullptr && line.allocated();
}

void EffectRotary::renderAudio(Bus* bus, int n)
{
    if (dirty.exchange(false, std::memory_order_relaxed) || isFirstRender())
        design();

    double bassTarget = 0;
    double hornTarget = 0;
    targetRates(bassTarget, hornTarget);
    // Each block the rate covers accel × n of the way to its target. The cap at 1 stops a long
    // block from overshooting.
    bassRate += (bassTarget - bassRate) * std::min(bassAccel * n, 1.0);
    hornRate += (hornTarget - hornRate) * std::min(hornAccel * n, 1.0);
    bassPhase = wrapRotation(bassPhase + bassRate * n);
    hornPhase = wrapRotation(hornPhase + hornRate * n);
    const float phaseL = static_cast<float>(hornPhase);
    const float phaseR = static_cast<float>(wrapRotation(hornPhase + micOffset));

    // With Amp Mod at 0.5 the bass gain swings 0.25..0.75 and each horn gain 0.5..1.5, before
    // balance.
    const float bassTargetGain = (0.5f + 2.0f * parabola(static_cast<float>(bassPhase)) * bassAmpMod) * bassBalance;
    const float hornTargetGain[2] = {(1.0f + 4.0f * parabola(phaseL) * hornAmpMod) * hornBalance,
                                     (1.0f + 4.0f * parabola(phaseR) * hornAmpMod) * hornBalance};
    // The first block takes the gains at once; later blocks glide to them per sample.
    if (isFirstRender())
    {
        bassGain = bassTargetGain;
        hornGain[0] = hornTargetGain[0];
        hornGain[1] = hornTargetGain[1];
    }
    mic[0].aim(std::min(hornCentre + hornDepth * parabola(phaseL), maxReadDelay), n);
    mic[1].aim(std::min(hornCentre + hornDepth * parabola(phaseR), maxReadDelay), n);

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const float k = crossover;
    const float glide = glideRate;
    float F = low;
    float G = band;
    for (int i = 0; i < n; ++i)
    {
        glideGain(bassGain, bassTargetGain, glide);
        glideGain(hornGain[0], hornTargetGain[0], glide);
        glideGain(hornGain[1], hornTargetGain[1], glide);
        const float x = left[i] + right[i] + dsp::kDenormalOffset;
        // h is the filter's high part, G the band part and F the low part. F reaches both outputs
        // with no delay.
        const float h = x - F - G;
        G += k * h;
        F += k * G;
        // Only the high part, scaled by 0.25, enters the line, so only it is moved by the
        // microphones' changing delays.
        line.write(0.25f * h);
        const float l = mic[0].read(line, maxReadDelay);
        const float r = mic[1].read(line, maxReadDelay);
        left[i] = l * hornGain[0] + bassGain * F;
        right[i] = r * hornGain[1] + bassGain * F;
    }
    // The filter states carry over to the next block through flushTiny.
    low = dsp::flushTiny(F);
    band = dsp::flushTiny(G);

    StereoPair::markActive(bus);
}
