#include "filters/FilterLadder.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterLadder"),
    paramCutoff(),
    paramResonance(),
    paramReal("Reso Low Cut", "Hz", 0, 20, 1000),
    paramChoice("Mode", "HP|BP|LP6|LP12|LP18|LP24", 5),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterLadder::kCutoff, "Cutoff"},
                                                    {FilterLadder::kResonance, "Resonance"},
                                                    {FilterLadder::kResoLowCut, "Reso Low Cut"},
                                                    {FilterLadder::kMode, "Mode"}}),
              "the row constants must name the rows in table order");

constexpr int kCutoffSlot = filterSlotOf(kTable, FilterLadder::kCutoff);
constexpr int kResonanceSlot = filterSlotOf(kTable, FilterLadder::kResonance);

enum Mode
{
    kHP = 0,
    kBP,
    kLP6,
    kLP12,
    kLP18,
    kLP24
};

// The saturation's value at rest, which the resonance path's low cut starts from.
constexpr float kRestingFeedback = 0.19f;
// Resonance above which a note starts with its stages seeded, so that it rings at once.
constexpr double kSeedResonance = 0.85;

struct LadderChannel
{
    float s1, s2, s3, s4;
    float lowCut;    // u: the resonance path's low cut integrator
    float feedback;  // the previous output sample's second feedback value
    dsp::HalfBandSection inSlow, inFast;   // first sub-sample: A208(v) + A682(c_prev)
    dsp::HalfBandSection outSlow, outFast; // second sub-sample: A208'(c) + A682'(v)
};

struct LadderState
{
    FilterSupport::Head head;
    dsp::SampleRamp e;   // stage coefficient
    dsp::SampleRamp phi; // feedback gain (negative)
    LadderChannel ch[2];
};

// sat(y) = 2c - c |c| with c = 2y + 0.1 limited to -1..1: a soft clip whose rest value is 0.19.
inline float saturate(float y)
{
    const float c = std::fabs(y + 0.55f) - std::fabs(y - 0.45f);
    return 2.0f * c - c * std::fabs(c);
}

// One output sample of one channel: two passes of the stages at the doubled rate.
template <int kMode>
inline float tick(LadderChannel& c, float x, float e, float phi, float lambda)
{
    constexpr float l = kMode == kHP ? 0.0f : 2.0f;
    constexpr float kSlow = dsp::HalfBandSection::kSlow;
    constexpr float kFast = dsp::HalfBandSection::kFast;
    const float in = x + dsp::kDenormalOffset;

    // First sub-sample: the input and the feedback through the interpolating half-band pair.
    const float w = saturate(phi * (c.s4 - l * in)) - c.lowCut;
    c.lowCut += lambda * w;
    const float v = in + w;
    const float stage1 = c.inSlow.tick(v, kSlow) + c.inFast.tick(c.feedback, kFast);
    c.s1 += e * (stage1 - c.s1);
    c.s2 += e * (c.s1 - c.s2);
    c.s3 += e * (c.s2 - c.s3);
    c.s4 += e * (c.s3 - c.s4);

    // Second sub-sample: only the feedback enters; the input's zero-stuffed half.
    const float fb = saturate(phi * c.s4) - c.lowCut;
    c.lowCut += lambda * fb;
    const float stage2 = c.outSlow.tick(fb, kSlow) + c.outFast.tick(v, kFast);
    c.s1 += e * (stage2 - c.s1);
    c.s2 += e * (c.s1 - c.s2);
    c.s3 += e * (c.s2 - c.s3);
    c.s4 += e * (c.s3 - c.s4);
    c.feedback = fb;

    if constexpr (kMode == kHP)
        return stage2 - c.s1 - c.s2 + c.s3;
    else if constexpr (kMode == kBP)
        return 3.0f * (2.0f * c.s3 - c.s2 - c.s4);
    else if constexpr (kMode == kLP6)
        return c.s1;
    else if constexpr (kMode == kLP12)
        return c.s2;
    else if constexpr (kMode == kLP18)
        return c.s3;
    else
        return c.s4;
}

void finish(LadderChannel& c)
{
    c.s1 = dsp::flushTiny(c.s1);
    c.s2 = dsp::flushTiny(c.s2);
    c.s3 = dsp::flushTiny(c.s3);
    c.s4 = dsp::flushTiny(c.s4);
    c.inSlow.flush();
    c.inFast.flush();
    c.outSlow.flush();
    c.outFast.flush();
    // A state driven by non-finite input would stay so; start that channel over.
    if (!std::isfinite(c.s1 + c.s2 + c.s3 + c.s4 + c.lowCut + c.feedback + c.inSlow.p + c.inFast.p + c.outSlow.p +
                       c.outFast.p))
    {
        c = LadderChannel{};
        c.lowCut = kRestingFeedback;
    }
}

// Mono and stereo have loops of their own: the two channels' long recursions run side by side.
template <int kMode>
void process(LadderState& st, float** x, int n, int count, float lambda)
{
    dsp::SampleRamp e = st.e;
    dsp::SampleRamp phi = st.phi;
    LadderChannel a = st.ch[0];
    if (count == 2)
    {
        LadderChannel b = st.ch[1];
        float* left = x[0];
        float* right = x[1];
        for (int i = 0; i < n; ++i)
        {
            const float ei = e.next();
            const float pi = phi.next();
            left[i] = tick<kMode>(a, left[i], ei, pi, lambda);
            right[i] = tick<kMode>(b, right[i], ei, pi, lambda);
        }
        finish(b);
        st.ch[1] = b;
    }
    else
    {
        float* mono = x[0];
        for (int i = 0; i < n; ++i)
        {
            const float ei = e.next();
            const float pi = phi.next();
            mono[i] = tick<kMode>(a, mono[i], ei, pi, lambda);
        }
    }
    finish(a);
    st.ch[0] = a;
    st.e = e;
    st.phi = phi;
}
} // namespace

FilterLadder::FilterLadder(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterLadder::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    LadderState& st = state->state<LadderState>();
    st.head.start(voice, samplePeriod);
    st.ch[0].lowCut = st.ch[1].lowCut = kRestingFeedback;
}

// Four one-pole stages at twice the sample rate with a saturating, negative feedback path. The
// feedback gain is shaped by the cutoff so that the resonance stays even across the range, and held
// above U at high cutoffs, where the doubled-rate stages would otherwise run away.
void FilterLadder::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    LadderState& st = state->state<LadderState>();
    const double cutoff = FilterSupport::plus(realRow(kCutoff), state->params[kCutoffSlot]);
    const double r = FilterSupport::plus01(realRow(kResonance), state->params[kResonanceSlot]);
    resetParamBlock(state);
    if (n <= 0)
        return;

    const double fs = st.head.sampleRate;
    const double b = std::min(dsp::cutoffHz(cutoff) / (2.0 * fs), 0.181);
    const double e = (50.0 * b * b - 13.2 * b + dsp::kTwoPi) * b;
    const double u = e < 0.853333 ? 0.55 * e - 0.667 : 0.4 * e - 0.539;
    const double phi = std::max(u, r * (0.162 * b * (-180.0 * b * b + 86.8 * b + 7.4) - 0.648));
    const float lambda = static_cast<float>(std::clamp(1.56 * realRow(kResoLowCut) / fs, 0.0, 1.0));
    if (st.head.firstRender())
    {
        st.e.jump(static_cast<float>(e));
        st.phi.jump(static_cast<float>(phi));
        if (r > kSeedResonance)
        {
            // Seed the stages so that a highly resonant filter rings from its first sample.
            const double rho = 6.0 * (r - kSeedResonance) * (r - kSeedResonance) * dsp::randomBipolar();
            for (LadderChannel& c : st.ch)
            {
                c.s1 = c.s3 = static_cast<float>(rho);
                c.s2 = c.s4 = static_cast<float>(-rho);
            }
        }
    }
    else
    {
        st.e.moveTo(static_cast<float>(e), FilterSupport::kRampSamples);
        st.phi.moveTo(static_cast<float>(phi), FilterSupport::kRampSamples);
    }
    st.head.rendered();

    const int mode = std::clamp(intRow(kMode), 0, 5);
    const int count = std::min(FilterSupport::channelsIn(channelCount), 2);
    if (count == 0)
    {
        st.e.advance(n);
        st.phi.advance(n);
        return;
    }
    switch (mode)
    {
    case kHP: process<kHP>(st, channels, n, count, lambda); break;
    case kBP: process<kBP>(st, channels, n, count, lambda); break;
    case kLP6: process<kLP6>(st, channels, n, count, lambda); break;
    case kLP12: process<kLP12>(st, channels, n, count, lambda); break;
    case kLP18: process<kLP18>(st, channels, n, count, lambda); break;
    default: process<kLP24>(st, channels, n, count, lambda); break;
    }
}
