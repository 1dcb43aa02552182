#include "effects/EffectLimiter.h"

#include "effects/StereoPair.h"

#include "state/Context.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rows (v normalized, T = 1 / sample rate): "Release": the release formula (0.1..10 s); "Mode": the
// limiting stage (soft gain curve, hard clip after a gain, or a per-sample clip curve); "Maximize": a
// levelling stage before it whose drive term is D = 1 / (e^(("Drive" + 0.1) 6.907755) - 0.999).
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectLimiter"),
    paramTime("Release", "s", 0.1, 0.5, 10),
    paramChoice("Mode", "Soft|Hard|Clip", 0),
    paramSwitch("Maximize"),
    paramNormalized("Drive", "dB", 0, 0, 60),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectLimiter::kRelease, "Release"},
                                 {EffectLimiter::kMode, "Mode"},
                                 {EffectLimiter::kMaximize, "Maximize"},
                                 {EffectLimiter::kDrive, "Drive"}}),
              "the row constants must name the rows in table order");

// The levelling stage's drive glides this fraction of the way per block.
constexpr double kDriveGlide = 0.03;

float clipGain(float m)
{
    return m >= 0.5f ? m / (m * m + 0.25f) : 1.0f;
}
} // namespace

EffectLimiter::EffectLimiter(Module* parent) : Effect(parent, Silence::Stops)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectLimiter::parameterTable()
{
    return kTable;
}

float EffectLimiter::softGain(float e)
{
    return e >= 0.75f ? 0.5f / e : 1.0f - 0.5925926f * e * e;
}

float EffectLimiter::hardGain(float e)
{
    return e >= 0.666667f ? 0.333333f / e : 0.5f;
}

void EffectLimiter::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context != nullptr)
        sampleRate = context->sampleRate;
    shift.setSampleRate(sampleRate);
    shift.reset();
    envelope = levelPeak = level = 0.0f;
    meter = 0.0f;
    levelling = static_cast<float>(235.2 / sampleRate);
    dirty.store(false, std::memory_order_relaxed);
    retarget();
    drive.jump(drive.target);
}

void EffectLimiter::retarget()
{
    mode = StereoPair::choice(this, kMode, kClip);
    maximize = getInt(kMaximize) != 0;
    const double T = 1.0 / sampleRate;
    attack = static_cast<float>(1.0 - std::exp((mode == kHard && maximize ? -270.0 : -2981.0) * T));
    release = static_cast<float>(dsp::releaseCoefficient(StereoPair::row(this, kRelease), sampleRate));
    drive.target = 1.0 / (std::exp((StereoPair::row(this, kDrive) + 0.1) * 6.907755) - 0.999);
}

// Audio thread.
bool EffectLimiter::renderSilence(Bus* bus, int n)
{
    if (dirty.exchange(false, std::memory_order_relaxed))
        retarget();
    // Silence: the envelope and the meter decay together until the reduction has gone.
    const float decay = StereoPair::decayThroughSilence(bus, n, release, meter);
    envelope = dsp::flushTiny(envelope * decay);
    return meter > 0.0f;
}

// Audio thread.
void EffectLimiter::renderAudio(Bus* bus, int n)
{
    if (dirty.exchange(false, std::memory_order_relaxed))
        retarget();
    if (isFirstRender())
    {
        drive.jump(drive.target);
    }
    StereoPair::claim(bus, n);
    float* left = bus->channels[0];
    float* right = bus->channels[1];

    if (maximize)
    {
        // Levelling: a gain that brings the block peaks towards half scale, boosted by the drive.
        drive.advance(kDriveGlide, 0.0);
        const float D = static_cast<float>(drive.current);
        float peak = 0.0f;
        for (int i = 0; i < n; ++i)
            peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
        const float fall = mode == kClip ? std::min(4.0f * release, 1.0f) : levelling;
        float p = levelPeak, l = level;
        for (int i = 0; i < n; ++i)
        {
            p += (peak - p) * (peak > p ? levelling : fall);
            l += levelling * (p - l);
            const float g = l > 1.0f ? 0.5f / l : 0.5f * (1.0f + D) / (l + D);
            left[i] *= g;
            right[i] *= g;
        }
        levelPeak = dsp::flushTiny(p);
        level = dsp::flushTiny(l);
    }

    if (mode == kClip)
    {
        float g = 1.0f;
        for (int i = 0; i < n; ++i)
        {
            const float m = std::max(std::fabs(left[i] + 0.001f), std::fabs(right[i] + dsp::kDenormalOffset));
            g = clipGain(m);
            left[i] *= g;
            right[i] *= g;
        }
        meter = 1.0f - g;
        return;
    }

    // Soft and hard: the block's detector peak, with the phase-shifted copies, drives the envelope.
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float l = left[i] + 0.000001f;
        const float r = right[i] + dsp::kDenormalOffset;
        peak = std::max(peak, std::max(std::max(std::fabs(l), std::fabs(r)), shift.tick(l, r)));
    }
    shift.flush();
    float e = envelope, d = 1.0f;
    if (mode == kSoft)
    {
        for (int i = 0; i < n; ++i)
        {
            e += (peak - e) * (peak > e ? attack : release);
            d = softGain(e);
            left[i] *= d;
            right[i] *= d;
        }
        meter = 1.0f - d;
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            e += (peak - e) * (peak > e ? attack : release);
            d = hardGain(e);
            const float l = left[i] * d, r = right[i] * d;
            left[i] = std::fabs(l + 0.5f) - std::fabs(l - 0.5f);
            right[i] = std::fabs(r + 0.5f) - std::fabs(r - 0.5f);
        }
        meter = 1.0f - 2.0f * d;
    }
    envelope = e;
}
