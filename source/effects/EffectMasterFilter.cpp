#include "effects/EffectMasterFilter.h"

#include "effects/StereoPair.h"

#include "state/Context.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rows (v normalized, fs the sample rate):
// "Cutoff": u = 2 v; u <= 1 is the low-pass side at position b = u, above it the high-pass side at
//     b = u - 1; cutoff 20 e^(7.1309 b) Hz on either side. Presence m: low-pass side 1 while b < 0.8, else
//     5 - 10 v; high-pass side 1 while b > 0.2, else 10 v - 5 (0 at the centre: out of circuit).
// "Low Reso", "High Reso" R and "Low Reso Track", "High Reso Track" T of the side in use:
//     r = clamp(R (1 + 4 (b - 0.5)(T - 0.5)), 0, 1), damping k = 1.95 (1 - r)^2 + 0.05.
// "Low Boost": AL = 4 (v^2 + v); "Low Freq": cL = 2 pi (40 + 120 v) / fs.
// "High Boost": AH = v^2 + v; "High Freq": b = 2000 e^(2.079 v) / fs, c1 = ((b^2 - b) 13.94 + 2 pi) b,
//     c2 = ((0.046 c1^2 + 0.105) c1 + 0.25) c1.
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectMasterFilter"),
    paramNormalized("Cutoff", nullptr, -100, 0.5, 100),
    paramPercent("Low Reso", 0),
    paramNormalized("Low Reso Track", "%", -100, 0.5, 100),
    paramPercent("High Reso", 0),
    paramNormalized("High Reso Track", "%", -100, 0.5, 100),
    paramNormalized("Low Boost", "dB", 0, 0, 12),
    paramNormalized("Low Freq", "Hz", 40, 0.333, 160),
    paramNormalized("High Boost", "dB", 0, 0, 12),
    paramFrequency("High Freq", "kHz", 1, 0.6, 8),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectMasterFilter::kCutoff, "Cutoff"},
                                 {EffectMasterFilter::kLowReso, "Low Reso"},
                                 {EffectMasterFilter::kLowResoTrack, "Low Reso Track"},
                                 {EffectMasterFilter::kHighReso, "High Reso"},
                                 {EffectMasterFilter::kHighResoTrack, "High Reso Track"},
                                 {EffectMasterFilter::kLowBoost, "Low Boost"},
                                 {EffectMasterFilter::kLowFreq, "Low Freq"},
                                 {EffectMasterFilter::kHighBoost, "High Boost"},
                                 {EffectMasterFilter::kHighFreq, "High Freq"}}),
              "the row constants must name the rows in table order");

constexpr double kSnap = 0.0001;
// Above this target presence (or while it moves) the filter runs.
constexpr float kPresenceOn = 0.01f;
} // namespace

EffectMasterFilter::EffectMasterFilter(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectMasterFilter::parameterTable()
{
    return kTable;
}

void EffectMasterFilter::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context != nullptr)
        sampleRate = context->sampleRate;
    setTailLength(static_cast<int>(kTailSeconds * sampleRate));
    dirty.store(false, std::memory_order_relaxed);
    setCutoff();
    setLowFreq();
    setHighFreq();
    jumpToTargets();
    resetStates();
}

void EffectMasterFilter::setCutoff()
{
    using StereoPair::row;
    const double v = row(this, kCutoff);
    const double u = 2.0 * v;
    const bool high = u > 1.0;
    const double b = high ? u - 1.0 : u;
    double m = high ? (b > 0.2 ? 1.0 : 10.0 * v - 5.0) : (b < 0.8 ? 1.0 : 5.0 - 10.0 * v);
    presenceTarget = static_cast<float>(std::clamp(m, 0.0, 1.0));
    presence.setTarget(presenceTarget, glideRate);

    angle.target = dsp::kPi * dsp::cutoffHz(b) / sampleRate;
    const double reso = row(this, high ? kHighReso : kLowReso);
    const double track = row(this, high ? kHighResoTrack : kLowResoTrack);
    const double r = std::clamp(reso * (1.0 + 4.0 * (b - 0.5) * (track - 0.5)), 0.0, 1.0);
    damping.target = 1.95 * (1.0 - r) * (1.0 - r) + 0.05;
    detune = v < 0.75 ? 0.975f : static_cast<float>(0.1 * v + 0.9);

    if (high != highSide)
    {
        // Crossing the centre: the other filter starts from rest at its own cutoff. The presence is 0
        // there, so nothing is heard of the jump.
        highSide = high;
        angle.jump(angle.target);
        resetStates();
    }
}

void EffectMasterFilter::setLowFreq()
{
    const double v = StereoPair::row(this, kLowBoost);
    lowBoost.setTarget(static_cast<float>(4.0 * (v * v + v)), glideRate);
    cL = static_cast<float>(dsp::kTwoPi * (40.0 + 120.0 * StereoPair::row(this, kLowFreq)) / sampleRate);
}

void EffectMasterFilter::setHighFreq()
{
    const double v = StereoPair::row(this, kHighBoost);
    highBoost.setTarget(static_cast<float>(v * v + v), glideRate);
    const double b =
        std::min(2.0 * 1000.0 * std::exp(2.079 * StereoPair::row(this, kHighFreq)) / sampleRate, kMaxHighBoostB);
    const double k1 = ((b * b - b) * 13.94 + dsp::kTwoPi) * b;
    c1 = static_cast<float>(k1);
    c2 = static_cast<float>(((0.046 * k1 * k1 + 0.105) * k1 + 0.25) * k1);
}

void EffectMasterFilter::jumpToTargets()
{
    presence.jump(presenceTarget);
    lowBoost.jump(lowBoost.target);
    highBoost.jump(highBoost.target);
    angle.jump(angle.target);
    damping.jump(damping.target);
}

void EffectMasterFilter::resetStates()
{
    for (Channel& ch : channel)
        ch = Channel{};
}

// Audio thread.
void EffectMasterFilter::renderAudio(Bus* bus, int n)
{
    if (dirty.exchange(false, std::memory_order_relaxed))
    {
        setCutoff();
        setLowFreq();
        setHighFreq();
    }
    if (isFirstRender())
    {
        jumpToTargets();
        resetStates();
    }
    StereoPair::claim(bus, n);

    const double fraction = n * static_cast<double>(glideRate);
    angle.advance(fraction, kSnap);
    damping.advance(fraction, kSnap);

    const bool filterOn = presenceTarget > kPresenceOn || presence.moving();
    const bool boostOn = lowBoost.target + highBoost.target > 0.0f || lowBoost.moving() || highBoost.moving();
    float m[Bus::kBlockSamples], al[Bus::kBlockSamples], ah[Bus::kBlockSamples];
    for (int i = 0; i < n; ++i)
    {
        m[i] = presence.next();
        al[i] = lowBoost.next();
        ah[i] = highBoost.next();
    }

    const float g = dsp::prewarpedGain(angle.current / dsp::kPi, 1.0);
    const float k = static_cast<float>(damping.current);
    const float f = 1.0f / (1.0f + g * (g + k));
    const float gf = g * f;

    if (filterOn)
    {
        // The right channel's second integrator runs slightly slower: a touch of stereo detune. Each
        // sample of the filter waits for the one before, so the two channels run side by side in one
        // loop, where their chains overlap.
        const bool highPass = highSide;
        auto tick = [&](Channel& ch, float& x, float G, float presenceNow) {
            const float in = x + dsp::kDenormalOffset;
            const float bp = (in - ch.s2) * gf + ch.s1 * f;
            const float lp = ch.s2 + G * bp;
            ch.s1 = 2.0f * bp - ch.s1;
            ch.s2 = 2.0f * lp - ch.s2;
            x = highPass ? x - presenceNow * (k * bp + lp) : x + presenceNow * (lp - x);
        };
        Channel l = channel[0], r = channel[1];
        float* xl = bus->channels[0];
        float* xr = bus->channels[1];
        const float gr = detune * g;
        for (int i = 0; i < n; ++i)
        {
            tick(l, xl[i], g, m[i]);
            tick(r, xr[i], gr, m[i]);
        }
        for (Channel* ch : {&l, &r})
        {
            ch->s1 = dsp::flushTiny(ch->s1);
            ch->s2 = dsp::flushTiny(ch->s2);
        }
        channel[0] = l;
        channel[1] = r;
    }

    for (int c = 0; c < 2; ++c)
    {
        float* x = bus->channels[c];
        Channel ch = channel[c];
        if (boostOn)
        {
            for (int i = 0; i < n; ++i)
            {
                const float in = x[i];
                const float sum = in + ch.prev + dsp::kDenormalOffset;
                ch.l1 += cL * (in + dsp::kDenormalOffset - ch.l1);
                ch.l2 += cL * (ch.l1 - ch.l2);
                ch.h1 += c1 * (sum - ch.h1);
                ch.h2 += c2 * (sum - ch.h2);
                x[i] = in + al[i] * (ch.l2 - 0.2f * ch.l1) + ah[i] * (2.0f * in - ch.h1 + 0.6f * (ch.h2 - ch.h1));
                ch.prev = in;
            }
            for (float* v : {&ch.l1, &ch.l2, &ch.h1, &ch.h2})
                *v = dsp::flushTiny(*v);
        }
        else
        {
            ch.prev = x[n - 1];
        }
        channel[c] = ch;
    }

}
