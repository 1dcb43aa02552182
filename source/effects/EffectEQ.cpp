#include "effects/EffectEQ.h"

#include "effects/StereoPair.h"

#include "state/Context.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rows (v normalized, fs the sample rate):
// "Low Gain", "Mid 1 Gain", "Mid 2 Gain", "High Gain": band amount a = (e^(4.6 (v - 0.5)) - 1) / 2, none
//     within 0.001 of 0.5; a band adds 2a times its filtered signal.
// "Low Freq": low shelf coefficient 2 pi 50 e^(2.773 v) / fs x e^(-2.3 (low gain - 0.5)) (the corner moves
//     down by the square root of the gain when boosted).
// "High Freq": with b = min(1000 e^(2.773 v) / fs, 0.363) and c the high gain, alpha = (-11.7 c + 10.5) c
//     + 3.3, beta = (0.13 c - 0.339) c + 0.31, high shelf coefficient alpha b^2 + 0.2 / beta - 0.2 / (beta + b).
// "Mid n Freq": 40 e^(5.99146 v) Hz; "Mid n Width": w = 5.38 v^2 + 0.67 (see setBand).
// "Output": gain e^(4.6 (v - 0.5)), exactly 1 within 0.001 of 0.5.
// "Low Contour", "High Contour": kL = 1.2 v, kH = v (1.2 - 0.576 high shelf coefficient).
// "Type": "II" narrows the mid bands with boost.
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectEQ"),
    paramNormalized("Low Gain", "dB", -20, 0.5, 20),
    paramFrequency("Low Freq", "Hz", 50, 0.25, 800),
    paramNormalized("Mid 1 Gain", "dB", -20, 0.5, 20),
    paramFrequency("Mid 1 Freq", "Hz", 40, 0.5, 16000),
    paramSquared("Mid 1 Width", "oct", 0.333, 0.5, 3),
    paramNormalized("Mid 2 Gain", "dB", -20, 0.5, 20),
    paramFrequency("Mid 2 Freq", "Hz", 40, 0.6902, 16000),
    paramSquared("Mid 2 Width", "oct", 0.333, 0.5, 3),
    paramNormalized("High Gain", "dB", -20, 0.5, 20),
    paramFrequency("High Freq", "kHz", 1, 0.75, 16),
    paramNormalized("Output", "dB", -20, 0.5, 20),
    paramPercent("Low Contour", 0),
    paramPercent("High Contour", 0),
    paramChoice("Type", "I|II", 0),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectEQ::kLowGain, "Low Gain"},
                                 {EffectEQ::kLowFreq, "Low Freq"},
                                 {EffectEQ::kMid1Gain, "Mid 1 Gain"},
                                 {EffectEQ::kMid1Freq, "Mid 1 Freq"},
                                 {EffectEQ::kMid1Width, "Mid 1 Width"},
                                 {EffectEQ::kMid2Gain, "Mid 2 Gain"},
                                 {EffectEQ::kMid2Freq, "Mid 2 Freq"},
                                 {EffectEQ::kMid2Width, "Mid 2 Width"},
                                 {EffectEQ::kHighGain, "High Gain"},
                                 {EffectEQ::kHighFreq, "High Freq"},
                                 {EffectEQ::kOutput, "Output"},
                                 {EffectEQ::kLowContour, "Low Contour"},
                                 {EffectEQ::kHighContour, "High Contour"},
                                 {EffectEQ::kType, "Type"}}),
              "the row constants must name the rows in table order");

constexpr double kSnap = 0.0001;
constexpr uint32_t bit(int row)
{
    return 1u << row;
}
constexpr uint32_t kShelfRows = bit(EffectEQ::kLowGain) | bit(EffectEQ::kLowFreq) | bit(EffectEQ::kHighGain) |
                                bit(EffectEQ::kHighFreq);

double amountOf(double v)
{
    return std::fabs(v - 0.5) <= 0.001 ? 0.0 : dsp::eqBandAmount(v);
}
} // namespace

EffectEQ::EffectEQ(Module* parent) : Effect(parent, Silence::Rings)
{
    mid[0].gainRow = kMid1Gain;
    mid[0].freqRow = kMid1Freq;
    mid[0].widthRow = kMid1Width;
    mid[1].gainRow = kMid2Gain;
    mid[1].freqRow = kMid2Freq;
    mid[1].widthRow = kMid2Width;
    initParams(kTable, nullptr, true);
}

const Param* EffectEQ::parameterTable()
{
    return kTable;
}

dsp::PeakingBandCoefficients EffectEQ::setBand(double gain, double frequency, double width, bool narrowWithBoost,
                                               double rate)
{
    const double w = 5.38 * width * width + 0.67;
    const double factor = narrowWithBoost ? 2.8 * w - 1.2 : w;
    return dsp::PeakingBandCoefficients::make(dsp::peakingBandOmega(frequency, rate), amountOf(gain), factor);
}

void EffectEQ::setParameter(int index, ParamValue& value)
{
    Effect::setParameter(index, value);
    if (index >= 0 && index < 32)
        changed.fetch_or(bit(index), std::memory_order_relaxed);
}

void EffectEQ::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context != nullptr)
        sampleRate = context->sampleRate;
    setTailLength(static_cast<int>(kTailSeconds * sampleRate));
    resetStates();
    changed.store(0, std::memory_order_relaxed);
    retarget(~0u);
    jumpToTargets();
}

// Message or audio thread: new targets from the rows (with their modulation).
void EffectEQ::retarget(uint32_t rows)
{
    using StereoPair::row;
    if ((rows & kShelfRows) != 0)
    {
        const double lowGain = row(this, kLowGain);
        lowAmount.target = amountOf(lowGain);
        lowCoefficient.target = dsp::kTwoPi * 50.0 * std::exp(2.773 * row(this, kLowFreq)) / sampleRate *
                                std::exp(-2.3 * (lowGain - 0.5));
        const double c = row(this, kHighGain);
        highAmount.setTarget(static_cast<float>(amountOf(c)), glideRate);
        const double b = std::min(1000.0 * std::exp(2.773 * row(this, kHighFreq)) / sampleRate, 0.363);
        const double alpha = (-11.7 * c + 10.5) * c + 3.3;
        const double beta = (0.13 * c - 0.339) * c + 0.31;
        highCoefficient.target = alpha * b * b + 0.2 / beta - 0.2 / (beta + b);
    }
    lowContour.target = 1.2 * row(this, kLowContour);
    highContour.target = row(this, kHighContour);
    const double out = row(this, kOutput);
    outputGain.setTarget(std::fabs(out - 0.5) <= 0.001 ? 1.0f : static_cast<float>(dsp::eqGain(out)), glideRate);

    const bool type = StereoPair::choice(this, kType, 1) == 1;
    const bool typeChanged = type != typeII;
    typeII = type;
    for (MidBand& band : mid)
    {
        if (!typeChanged && (rows & (bit(band.gainRow) | bit(band.freqRow) | bit(band.widthRow))) == 0)
            continue;
        band.gain.target = row(this, band.gainRow);
        band.frequency.target = row(this, band.freqRow);
        band.width.target = row(this, band.widthRow);
        band.marked = true;
    }
}

void EffectEQ::jumpToTargets()
{
    for (dsp::Glide* g : {&lowAmount, &lowCoefficient, &highCoefficient, &lowContour, &highContour})
        g->jump(g->target);
    highAmount.jump(highAmount.target);
    outputGain.jump(outputGain.target);
    for (MidBand& band : mid)
    {
        band.gain.jump(band.gain.target);
        band.frequency.jump(band.frequency.target);
        band.width.jump(band.width.target);
        band.coefficients =
            setBand(band.gain.current, band.frequency.current, band.width.current, typeII, sampleRate);
        band.marked = false;
    }
}

// One quantity at a time: gain first, then frequency, then width; the band is recomputed after each
// step and unmarked when nothing is left to glide.
void EffectEQ::glideMidBand(MidBand& band, double fraction)
{
    if (!band.gain.settled())
        band.gain.advance(fraction, kSnap);
    else if (!band.frequency.settled())
        band.frequency.advance(fraction, kSnap);
    else if (!band.width.settled())
        band.width.advance(fraction, kSnap);
    band.coefficients = setBand(band.gain.current, band.frequency.current, band.width.current, typeII, sampleRate);
    if (band.gain.settled() && band.frequency.settled() && band.width.settled())
        band.marked = false;
}

void EffectEQ::resetStates()
{
    for (int c = 0; c < 2; ++c)
    {
        shelf[c] = ShelfState{};
        mid[0].channel[c].reset();
        mid[1].channel[c].reset();
    }
}

// Audio thread.
void EffectEQ::renderAudio(Bus* bus, int n)
{
    if (const uint32_t rows = changed.exchange(0, std::memory_order_relaxed))
        retarget(rows);
    if (isFirstRender())
    {
        jumpToTargets();
        resetStates();
    }
    StereoPair::claim(bus, n);

    // Per-block glides.
    const double fraction = n * static_cast<double>(glideRate);
    for (dsp::Glide* g : {&lowAmount, &lowCoefficient, &highCoefficient, &lowContour, &highContour})
        g->advance(fraction, kSnap);
    for (MidBand& band : mid)
        if (band.marked)
            glideMidBand(band, fraction);

    // Per-sample glides, shared by both channels.
    float highAmounts[Bus::kBlockSamples];
    float gain[Bus::kBlockSamples];
    const bool highOn = highAmount.current != 0.0f || highAmount.moving();
    const bool gainOn = outputGain.current != 1.0f || outputGain.moving();
    for (int i = 0; i < n; ++i)
    {
        highAmounts[i] = highAmount.next();
        gain[i] = outputGain.next();
    }

    const float h = static_cast<float>(lowAmount.current);
    const float cL = static_cast<float>(lowCoefficient.current);
    const float cH = static_cast<float>(highCoefficient.current);
    const float kL = static_cast<float>(lowContour.current);
    const float kH = static_cast<float>(highContour.current * (1.2 - 0.576 * highCoefficient.current));
    const bool lowOn = h != 0.0f || !lowAmount.settled();

    for (int c = 0; c < 2; ++c)
    {
        float* x = bus->channels[c];
        ShelfState& st = shelf[c];
        if (lowOn || highOn || st.p0 != 0.0f || st.p1 != 0.0f)
        {
            float p0 = st.p0, p1 = st.p1, q0 = st.q0, q1 = st.q1, x1 = st.x1;
            for (int i = 0; i < n; ++i)
            {
                const float in = x[i];
                const float sum = in + x1;
                // The offset keeps the one-poles away from denormal numbers in silence.
                const float low = h * sum + dsp::kDenormalOffset;
                const float high = sum + dsp::kDenormalOffset;
                p0 += cL * (low - p0);
                p1 += 2.0f * cL * (low - p1);
                q0 += cH * (high - q0);
                q1 += 0.5f * cH * (high - q1);
                x[i] = in + p0 + kL * (p0 - p1) + highAmounts[i] * (2.0f * in - q0 + kH * (q1 - q0));
                x1 = in;
            }
            st = {dsp::flushTiny(p0), dsp::flushTiny(p1), dsp::flushTiny(q0), dsp::flushTiny(q1), x1};
        }
        else
        {
            st.x1 = x[n - 1];
        }

    }

    // The peaking bands: each band's recursion waits for its previous sample, so the two channels run
    // side by side in one loop, where their chains overlap.
    float* const x[2] = {bus->channels[0], bus->channels[1]};
    for (MidBand& band : mid)
    {
        bool on[2];
        for (int c = 0; c < 2; ++c)
        {
            dsp::PeakingBand& state = band.channel[c];
            on[c] = band.coefficients.amount != 0.0f || band.marked || state.bp != 0.0f || state.lp != 0.0f;
            if (!on[c])
                state.x1 = x[c][n - 1];
        }
        const dsp::PeakingBandCoefficients k = band.coefficients;
        if (on[0] && on[1])
        {
            dsp::PeakingBand l = band.channel[0], r = band.channel[1];
            for (int i = 0; i < n; ++i)
            {
                x[0][i] = l.tick(x[0][i], k);
                x[1][i] = r.tick(x[1][i], k);
            }
            l.flush();
            r.flush();
            band.channel[0] = l;
            band.channel[1] = r;
            continue;
        }
        for (int c = 0; c < 2; ++c)
        {
            if (!on[c])
                continue;
            dsp::PeakingBand s = band.channel[c];
            for (int i = 0; i < n; ++i)
                x[c][i] = s.tick(x[c][i], k);
            s.flush();
            band.channel[c] = s;
        }
    }

    if (gainOn)
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                x[c][i] *= gain[i];
}
