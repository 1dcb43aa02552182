/*
 * Implements a stereo resonant filter that switches between two filter families. One is a
 * zero-delay state-variable filter giving low-, band- and high-pass, plus a four-pole low-pass
 * made of two one-pole stages after its low-pass output. The other is an allpass pair for "LP+"
 * and "HP+". initAudio derives glide targets from the rows, snaps the glides to them and clears
 * both channels' states. renderAudio re-reads the rows only when the dirty flag is set, advances
 * the cutoff and damping glides once per block, then filters both channels in one interleaved loop
 * and stores the flushed states back.
 */
#include "effects/EffectFilter.h"

#include "effects/StereoPair.h"

#include "state/Context.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rows: "Mode" picks the output (see ResonantFilterEffect::Mode); "Cutoff" fc = 20 e^(7.1309 v) Hz,
// held at or below 0.49 fs; "Resonance" r gives the damping k = 1.95 (1 - r)^2 + 0.05.
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectFilter"),
    paramChoice("Mode", "LP12|LP24|LP+|BP6|HP12|HP+", 0),
    paramFrequency("Cutoff", "Hz", 20, 0.549, 25000),
    paramPercent("Resonance", 0),
    paramEnd(),
};

// Fails the build unless the row constants name the table's rows in order, starting at
// Effect::kFirstRow.
static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectFilter::kMode, "Mode"},
                                 {EffectFilter::kCutoff, "Cutoff"},
                                 {EffectFilter::kResonance, "Resonance"}}),
              "the row constants must name the rows in table order");
// The base class reads rows through its own kModeRow, kCutoffRow and kResonanceRow, so
// EffectFilter's public constants must hold the same indices.
static_assert(EffectFilter::kMode == ResonantFilterEffect::kModeRow &&
              EffectFilter::kCutoff == ResonantFilterEffect::kCutoffRow &&
              EffectFilter::kResonance == ResonantFilterEffect::kResonanceRow);

constexpr double kSnap = 0.0001;
} // namespace

EffectFilter::EffectFilter(Module* parent) : ResonantFilterEffect(parent, kTable) {}

const Param* EffectFilter::parameterTable()
{
    return kTable;
}

ResonantFilterEffect::ResonantFilterEffect(Module* parent, const Param* table) : Effect(parent, Silence::Rings)
{
    initParams(table, nullptr, true);
}

void ResonantFilterEffect::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context != nullptr)
        sampleRate = context->sampleRate;
    // A quarter second of tail: 11025 samples at 44.1 kHz.
    setTailLength(static_cast<int>(kTailSeconds * sampleRate));
    // The targets are computed just below from the current rows, so a pending dirty flag would
    // only repeat that work on the first render.
    dirty.store(false, std::memory_order_relaxed);
    retarget();
    mode = StereoPair::choice(this, kModeRow, kHPPlus);
    // Start at the targets rather than gliding from values a previous run left behind.
    ratio.jump(ratio.target);
    damping.jump(damping.target);
    resetStates();
}

void ResonantFilterEffect::retarget()
{
    // Cutoff as a fraction of the sample rate, capped at kMaxRatio; for example, 25 kHz at 44.1
    // kHz would be 0.567 and is held at 0.49.
    ratio.target = std::min(dsp::cutoffHz(StereoPair::row(this, kCutoffRow)) / sampleRate, kMaxRatio);
    damping.target = dsp::resonanceDamping(StereoPair::row(this, kResonanceRow));
}

void ResonantFilterEffect::resetStates()
{
    for (Channel& ch : channel)
        ch = Channel{};
}

// Audio thread.
void ResonantFilterEffect::renderAudio(Bus* bus, int n)
{
    if (dirty.exchange(false, std::memory_order_relaxed))
    {
        retarget();
        const int newMode = StereoPair::choice(this, kModeRow, kHPPlus);
        // The allpass modes keep other states than the state-variable modes.
        if (usesAllpassPair(newMode) != usesAllpassPair(mode))
            resetStates();
        mode = newMode;
    }
    // After silence the glides snap to their targets and the states restart from rest, as in
    // initAudio.
    if (isFirstRender())
    {
        ratio.jump(ratio.target);
        damping.jump(damping.target);
        resetStates();
    }
    StereoPair::claim(bus, n);

    // Glides advance once per block, by the per-sample glide rate times the block length n.
    const double fraction = n * static_cast<double>(glideRate);
    ratio.advance(fraction, kSnap * kSnap);
    damping.advance(fraction, kSnap);

    // Filter inputs carry the denormal offset: in silence every state settles on it instead of
    // decaying into denormal numbers.
    // Each sample of a filter waits for the one before, so the two channels run side by side in one
    // loop, where their chains overlap: `step` filters one sample of channel c.
    float* const x[2] = {bus->channels[0], bus->channels[1]};
    auto stereo = [&](auto step) {
        for (int i = 0; i < n; ++i)
        {
            x[0][i] = step(0, x[0][i]);
            x[1][i] = step(1, x[1][i]);
        }
    };
    const double w = dsp::kPi * ratio.current;
    if (usesAllpassPair(mode))
    {
        const dsp::AllpassPairCoefficients k = dsp::AllpassPairCoefficients::make(ratio.current);
        const bool low = mode == kLPPlus;
        // Local copies of both channels' states; they are flushed and stored back after the block.
        dsp::AllpassPair pair[2] = {channel[0].pair, channel[1].pair};
        stereo([&](int c, float in) {
            const dsp::AllpassPair::Out o = pair[c].tick(in + dsp::kDenormalOffset, k);
            // LP+ takes the pair's low-pass output, HP+ its high-pass output.
            return low ? o.lowPass() : o.highPass();
        });
        for (int c = 0; c < 2; ++c)
        {
            pair[c].flush();
            channel[c].pair = pair[c];
        }
    }
    else
    {
        const dsp::ZdfCoefficients k =
            dsp::ZdfCoefficients::make(dsp::prewarpedGain(ratio.current, 1.0), static_cast<float>(damping.current));
        // One-pole coefficient of the LP24 stages from w = pi ratio: at ratio 0.1, w = 0.314 and c
        // = 0.314 - 0.204081 x 0.0987 = 0.294. The quadratic reaches 1 at w = 1.4 (1.4 - 0.204081
        // x 1.96 = 1.0), so from there on c is held at 1; w itself tops out at pi x 0.49 = 1.54.
        const float c = w >= 1.4 ? 1.0f : static_cast<float>(w - 0.204081 * w * w);
        dsp::ZdfSvf svf[2] = {channel[0].svf, channel[1].svf};
        float o1[2] = {channel[0].o1, channel[1].o1}, o2[2] = {channel[0].o2, channel[1].o2};
        switch (mode)
        {
        case kLP12:
            stereo([&](int ch, float in) { return svf[ch].tick(in + dsp::kDenormalOffset, k).low; });
            break;
        case kBP6:
            stereo([&](int ch, float in) { return svf[ch].tick(in + dsp::kDenormalOffset, k).band; });
            break;
        case kHP12:
            stereo([&](int ch, float in) {
                const dsp::ZdfSvf::Out o = svf[ch].tick(in + dsp::kDenormalOffset, k);
                return dsp::ZdfSvf::highPass(in, o, k);
            });
            break;
        // Reached by kLP24 and by any mode value the cases above don't name.
        default: // kLP24
            stereo([&](int ch, float in) {
                o1[ch] += c * (svf[ch].tick(in + dsp::kDenormalOffset, k).low - o1[ch]);
                o2[ch] += c * (o1[ch] - o2[ch]);
                return o2[ch];
            });
            break;
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            svf[ch].flush();
            channel[ch].svf = svf[ch];
            channel[ch].o1 = dsp::flushTiny(o1[ch]);
            channel[ch].o2 = dsp::flushTiny(o2[ch]);
        }
    }

}
