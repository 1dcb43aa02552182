#include "effects/EffectNonLinearReverb.h"

#include "audio/Bus.h"
#include "state/Context.h"
#include "effects/StereoPair.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// "Time" v: a gate of 0.5 v seconds (at least 35 ms). "Low Cut": the input minus its one-pole low-pass at
// 20 e^(4.60517 v) Hz. "High Cut": a one-pole low-pass at 2000 e^(2.52573 v) Hz. "Dry", "Wet": gain v^2
// with the square-law factors of "Mix".
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectNonLinearReverb"),
    paramNormalized("Time", "ms", 0, 0.4, 500),
    paramFrequency("Low Cut", "Hz", 20, 0.25, 2000),
    paramFrequency("High Cut", "kHz", 2, 0.75, 20),
    paramVolume("Dry", 1),
    paramVolume("Wet", 0.629961),
    paramPercent("Mix", 0.5),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectNonLinearReverb::kTime, "Time"},
                                 {EffectNonLinearReverb::kLowCut, "Low Cut"},
                                 {EffectNonLinearReverb::kHighCut, "High Cut"},
                                 {EffectNonLinearReverb::kDry, "Dry"},
                                 {EffectNonLinearReverb::kWet, "Wet"},
                                 {EffectNonLinearReverb::kMix, "Mix"}}),
              "the row constants must name the rows in table order");

constexpr double kDiffuser1 = 0.01;
constexpr double kDiffuser2 = 0.00585;
constexpr float kDiffuser1Gain = 0.45f;
constexpr float kDiffuser2Gain = 0.55f;
// The left output reads combs 2 and 3 this much nearer, the right one combs 1 and 4 (at the base
// spacing), so that the two sides differ.
constexpr int kLeftOffsets[4] = {0, 123, 171, 0};
constexpr int kRightOffsets[4] = {99, 0, 0, 203};
// Frames of the line cleared per sample of a render while the line is being cleared.
constexpr int kClearPerSample = 32;
// The wet gain below which a fading burst counts as silent.
constexpr float kSilentWet = 0.001f;

// The largest float below 2^31: anything beyond converts to an integer without overflow once clamped.
constexpr float kIntLimit = 2147483520.0f;

// The running sums wrap around in 32 bits; read as signed, two's complement.
inline float signedValue(uint32_t u)
{
    return u < 0x80000000u ? static_cast<float>(static_cast<int32_t>(u))
                           : -static_cast<float>(static_cast<int32_t>(~u)) - 1.0f;
}

// The input scaled and clamped into the 32-bit range, then truncated: a converted value that does not
// fit would be undefined.
inline uint32_t toUnits(float x)
{
    // fmax and fmin also turn a NaN into a limit.
    const float clamped = std::fmin(std::fmax(x, -kIntLimit), kIntLimit);
    return static_cast<uint32_t>(static_cast<int32_t>(clamped));
}
} // namespace

constexpr int EffectNonLinearReverb::kSpacings[];

EffectNonLinearReverb::EffectNonLinearReverb(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectNonLinearReverb::parameterTable()
{
    return kTable;
}

int EffectNonLinearReverb::spacingScale(double sampleRate)
{
    if (sampleRate > 128000.0)
        return 4;
    if (sampleRate > 64000.0)
        return 2;
    return 1;
}

int EffectNonLinearReverb::gateSamples(double v, double sampleRate)
{
    const double seconds = std::max(0.5 * std::clamp(v, 0.0, 1.0), kMinGateSeconds);
    return static_cast<int>(sampleRate * seconds);
}

void EffectNonLinearReverb::setParameter(int index, ParamValue& value)
{
    Effect::setParameter(index, value);
    if (index == kTime)
        timeChanged.store(true, std::memory_order_relaxed);
}

void EffectNonLinearReverb::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context == nullptr)
        return;
    const double fs = context->sampleRate;
    diffuser1.init(std::max(1, static_cast<int>(std::lround(kDiffuser1 * fs))), kDiffuser1Gain);
    diffuser2.init(std::max(1, static_cast<int>(std::lround(kDiffuser2 * fs))), kDiffuser2Gain);
    lowCut.reset();
    highCut.reset();

    int size = 2;
    while (size < static_cast<int>(kLineSeconds * fs))
        size <<= 1;
    if (size != lineSize)
    {
        line = std::make_unique<Frame[]>(static_cast<size_t>(size));
        lineSize = size;
        lineMask = size - 1;
    }
    std::memset(line.get(), 0, sizeof(Frame) * static_cast<size_t>(lineSize));
    position = 0;
    clearedUpTo = lineSize;
    lineClear = true;
    phase = Phase::Running;
    setTailLength(static_cast<int>(kLineSeconds * fs));
    timeChanged.store(true, std::memory_order_relaxed);
    dirty.store(true, std::memory_order_relaxed);
}

void EffectNonLinearReverb::setTaps()
{
    const double fs = context->sampleRate;
    const int scale = spacingScale(fs);
    const int gate = gateSamples(modulatedReal(kTime), fs);
    for (int i = 0; i < kCombs; ++i)
    {
        spacing[i] = kSpacings[i] * scale;
        // The copy that leaves a comb is K_i L_i behind: within the line by construction (the gate is
        // at most a quarter second), held there for safety.
        combCopies[i] = std::min(gate / spacing[i], (lineSize - 1) / spacing[i]);
        leftTap[i] = spacing[i] - kLeftOffsets[i] * scale;
        rightTap[i] = spacing[i] - kRightOffsets[i] * scale;
    }
}

void EffectNonLinearReverb::setFreqs()
{
    const double fs = context->sampleRate;
    lowCutCoefficient = dsp::onePoleCoefficient(20.0 * std::exp(4.60517 * modulatedReal(kLowCut)), fs);
    highCutCoefficient = dsp::onePoleCoefficient(2000.0 * std::exp(2.52573 * modulatedReal(kHighCut)), fs);
}

void EffectNonLinearReverb::designGains(bool jump)
{
    const dsp::DryWet mix = dsp::equalPowerMixSquareLaw(modulatedReal(kMix));
    const double dryRow = modulatedReal(kDry);
    const double wetRow = modulatedReal(kWet);
    dry.target = static_cast<float>(dryRow * dryRow) * mix.dry;
    wetRowTarget = static_cast<float>(wetRow * wetRow) * mix.wet;
    if (phase == Phase::Running)
        wet.target = wetRowTarget;
    if (jump)
    {
        dry.jump(dry.target);
        wet.jump(wet.target);
    }
}

bool EffectNonLinearReverb::canRender() const
{
    return context != nullptr && line != nullptr;
}

// A burst that is fading or being cleared still has to finish before the effect may stop.
bool EffectNonLinearReverb::ringing() const
{
    return phase != Phase::Running;
}

void EffectNonLinearReverb::renderAudio(Bus* bus, int n)
{
    dsp::ScopedFlushDenormals noDenormals;
    StereoPair::claim(bus, n);
    const bool first = isFirstRender();

    if (timeChanged.exchange(false, std::memory_order_relaxed))
    {
        // The sums cancel their copies exactly only while the taps stay as they were when the copies
        // went in: new taps need a clear line.
        if (phase == Phase::Running && lineClear)
        {
            setTaps();
            inputScale.jump(static_cast<float>(kScale));
        }
        else if (phase == Phase::Running && first)
        {
            // Nothing sounds yet: no fade, but the line is cleared first.
            setTaps();
            phase = Phase::Clearing;
            clearedUpTo = 0;
        }
        else if (phase != Phase::Clearing)
        {
            phase = Phase::FadingOut;
        }
        else
        {
            // Already clearing: the burst resumes with the newest "Time" once the line is clear.
            setTaps();
        }
    }
    if (dirty.exchange(false, std::memory_order_relaxed) || first)
    {
        setFreqs();
        designGains(first);
    }
    if (phase == Phase::FadingOut)
    {
        wet.target = 0.0f;
        if (first)
            wet.jump(0.0f);
        if (wet.current < kSilentWet)
        {
            setTaps();
            phase = Phase::Clearing;
            clearedUpTo = 0;
        }
    }
    if (phase == Phase::Clearing)
    {
        const int count = std::min(kClearPerSample * n, lineSize - clearedUpTo);
        std::memset(line.get() + clearedUpTo, 0, sizeof(Frame) * static_cast<size_t>(count));
        clearedUpTo += count;
        if (clearedUpTo >= lineSize)
        {
            // The burst starts again from an empty line, its input fading in.
            phase = Phase::Running;
            lineClear = true;
            position = 0;
            wet.jump(0.0f);
            inputScale.jump(0.0f);
            inputScale.target = static_cast<float>(kScale);
            wet.target = wetRowTarget;
        }
    }

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const float rate = glideRate;
    const dsp::SampleGlide::Ramp inputScaleRamp = inputScale.block(rate, n);
    float inputScaleNow = inputScaleRamp.start;
    const dsp::SampleGlide::Ramp dryRamp = dry.block(rate, n);
    float dryNow = dryRamp.start;
    const dsp::SampleGlide::Ramp wetRamp = wet.block(rate, n);
    float wetNow = wetRamp.start;
    const float cLow = lowCutCoefficient, cHigh = highCutCoefficient;
    const float outputScale = static_cast<float>(kOutputGain / kScale);
    const bool running = phase == Phase::Running;
    if (running)
        lineClear = false;
    Frame* frames = line.get();
    const int mask = lineMask;
    int pos = position;

    for (int i = 0; i < n; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        const float mono = l + r + dsp::kDenormalOffset;
        const float diffused = diffuser2.process(diffuser1.process(mono, kDiffuser1Gain), kDiffuser2Gain);
        const float shaped = highCut.lowPass(diffused - lowCut.lowPass(diffused, cLow), cHigh);
        const float dryGain = (dryNow += dryRamp.step);
        const float wetGain = (wetNow += wetRamp.step);
        float outLeft = l * dryGain;
        float outRight = r * dryGain;
        if (running)
        {
            pos = (pos + 1) & mask;
            Frame& now = frames[pos];
            const uint32_t f = toUnits(shaped * (inputScaleNow += inputScaleRamp.step));
            now.input = f;
            float sumLeft = 0.0f, sumRight = 0.0f;
            for (int c = 0; c < kCombs; ++c)
            {
                const uint32_t back = frames[(pos - spacing[c]) & mask].sums[c];
                const uint32_t leaving = frames[(pos - combCopies[c] * spacing[c]) & mask].input;
                now.sums[c] = f + back - leaving;
                sumLeft += signedValue(frames[(pos - leftTap[c]) & mask].sums[c]);
                sumRight += signedValue(frames[(pos - rightTap[c]) & mask].sums[c]);
            }
            outLeft += sumLeft * outputScale * wetGain;
            outRight += sumRight * outputScale * wetGain;
        }
        left[i] = outLeft;
        right[i] = outRight;
    }
    position = pos;
    lowCut.flush();
    highCut.flush();
}
