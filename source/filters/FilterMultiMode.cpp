/*
 * Runs each channel through a two-pole state-variable filter whose lowpass output also feeds two
 * chained one-pole stages, with an optional soft limit on one integrator. render adds the
 * modulation slots to the Cutoff and Resonance rows and derives one Coefficients set per block. It
 * then dispatches on Mode and the limiter flag to a template instance of process, which walks the
 * channels in pairs and writes each channel's state back. init starts the head that render reads
 * its sample rate from.
 */
#include "filters/FilterMultiMode.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

namespace
{
// Mode defaults to 5, LP24. Peak Limit runs from 0 to 18 dB, and 0 shows as Off and leaves the
// limiter out.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterMultiMode"),
    paramCutoff(),
    paramResonance(),
    paramChoice("Mode", "HP|BP|LP6|LP12|LP18|LP24", 5),
    paramInteger("Peak Limit", 0, 0, 18, "Off", Param::kDisplayLinear0, "dB"),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterMultiMode::kCutoff, "Cutoff"},
                                                    {FilterMultiMode::kResonance, "Resonance"},
                                                    {FilterMultiMode::kMode, "Mode"},
                                                    {FilterMultiMode::kPeakLimit, "Peak Limit"}}),
              "the row constants must name the rows in table order");

// These are positions in state->params; only these two rows are read as modulation.
constexpr int kCutoffSlot = filterSlotOf(kTable, FilterMultiMode::kCutoff);
constexpr int kResonanceSlot = filterSlotOf(kTable, FilterMultiMode::kResonance);

enum Mode
{
    kHP = 0,
    kBP,
    kLP6,
    kLP12,
    kLP18,
    kLP24
};

struct Channel
{
    // s1 and s2 are the bandpass and lowpass integrator states; o1 and o2 are the one-pole stage
    // outputs.
    float s1, s2, o1, o2;
};

struct MultiModeState
{
    FilterSupport::Head head;
    Channel ch[FilterSupport::kMaxChannels];
};

struct Coefficients
{
    float g;
    float k;
    float f;     // 1 / (1 + g (g + k))
    float b;     // the one-pole stages
    bool limit;
    float h;     // the limiter's bound
    float lambda;
};

// The cubic soft limit of an integrator: d (0.5 - lambda d^2) with d = |z + h| - |z - h| (twice z
// held within +-h), which keeps a slightly self-oscillating filter at a bounded level.
inline float softLimit(float z, const Coefficients& c)
{
    // Inside ±h, d = 2z and the result is z - 0.334 z^3 / h^2; beyond ±h, d is fixed at ±2h and
    // the result at about ±0.667 h.
    float d = std::fabs(z + c.h) - std::fabs(z - c.h);
    return d * (0.5f - c.lambda * d * d);
}

template <int kMode, bool kLimit>
inline float tick(Channel& st, float in, const Coefficients& c)
{
    // This is the implicit solve of one trapezoidal step: bp = f (g (in - s2) + s1), then lp = s2
    // + g bp.
    const float bp = (in - st.s2) * c.g * c.f + st.s1 * c.f;
    const float lp = st.s2 + c.g * bp;
    // The one-pole stages run in every mode, so that a change of mode finds them current.
    st.o1 += c.b * (lp - st.o1);
    st.o2 += c.b * (st.o1 - st.o2);
    // Each integrator state becomes twice its output minus its old value.
    st.s1 = 2.0f * bp - st.s1;
    st.s2 = 2.0f * lp - st.s2;
    if constexpr (kLimit)
    {
        // The limit falls on the integrator behind the output in use: s1 for BP and s2 for every
        // other mode.
        if constexpr (kMode == kBP)
            st.s1 = softLimit(st.s1, c);
        else
            st.s2 = softLimit(st.s2, c);
    }
    if constexpr (kMode == kHP)
        return in - lp - c.k * bp;
    else if constexpr (kMode == kBP)
        return bp;
    else if constexpr (kMode == kLP6)
        return lp + bp;
    else if constexpr (kMode == kLP12)
        return lp;
    else if constexpr (kMode == kLP18)
        return st.o1;
    else
        return st.o2;
}

void finish(Channel& st)
{
    st.s1 = dsp::flushTiny(st.s1);
    st.s2 = dsp::flushTiny(st.s2);
    st.o1 = dsp::flushTiny(st.o1);
    st.o2 = dsp::flushTiny(st.o2);
}

// Channels in pairs: two recursions side by side keep the processor busy.
template <int kMode, bool kLimit>
void process(MultiModeState& st, float** x, int n, int count, const Coefficients& c)
{
    int ch = 0;
    for (; ch + 1 < count; ch += 2)
    {
        // Each pair works on local copies that are stored back only after the whole block.
        Channel a = st.ch[ch];
        Channel b = st.ch[ch + 1];
        float* left = x[ch];
        float* right = x[ch + 1];
        for (int i = 0; i < n; ++i)
        {
            left[i] = tick<kMode, kLimit>(a, left[i], c);
            right[i] = tick<kMode, kLimit>(b, right[i], c);
        }
        finish(a);
        finish(b);
        st.ch[ch] = a;
        st.ch[ch + 1] = b;
    }
    // An odd channel count leaves one channel, which runs alone.
    if (ch < count)
    {
        Channel a = st.ch[ch];
        float* mono = x[ch];
        for (int i = 0; i < n; ++i)
            mono[i] = tick<kMode, kLimit>(a, mono[i], c);
        finish(a);
        st.ch[ch] = a;
    }
}

template <int kMode>
void processMode(MultiModeState& st, float** x, int n, int count, const Coefficients& c)
{
    // The limiter choice is made once per block, so the sample loop never tests it.
    if (c.limit)
        process<kMode, true>(st, x, n, count, c);
    else
        process<kMode, false>(st, x, n, count, c);
}
} // namespace

FilterMultiMode::FilterMultiMode(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterMultiMode::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    state->state<MultiModeState>().head.start(voice, samplePeriod);
}

void FilterMultiMode::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    MultiModeState& st = state->state<MultiModeState>();
    // The slot values are read before resetParamBlock, which runs on every path, bypass included.
    double cutoff = FilterSupport::plus(realRow(kCutoff), state->params[kCutoffSlot]);
    double r = FilterSupport::plus01(realRow(kResonance), state->params[kResonanceSlot]);
    resetParamBlock(state);
    // An empty block returns here, after the reset and before the head is marked rendered.
    if (n <= 0)
        return;
    st.head.rendered();

    const int peakLimit = std::clamp(intRow(kPeakLimit), 0, 18);
    // For example, 1 kHz at 48 kHz gives w ≈ 0.0654 and g = tan w ≈ 0.0655.
    const double w = dsp::kPi * dsp::cutoffHz(cutoff) / st.head.sampleRate;
    Coefficients c;
    // From 1.54 up, g is held at tan(1.54) ≈ 32.46, which keeps it off the pole of tan at π/2.
    c.g = w < 1.54 ? static_cast<float>(std::tan(w)) : 32.46114f;
    c.b = dsp::angleOnePoleCoefficient(w);
    // r = 1 gives k = 0.05; with the limiter on k = -0.05, just self-oscillating, held by the limiter.
    const double big = peakLimit > 0 ? 1.85 : 1.95;
    // For example, r = 0 gives k = 2, and r = 0.5 without the limiter gives k ≈ 0.54.
    c.k = static_cast<float>(2.0 - 3.9 * r + big * r * r);
    c.f = 1.0f / (1.0f + c.g * (c.g + c.k));
    c.limit = peakLimit > 0;
    // For example, Peak Limit 1 gives h ≈ 3.72 and Peak Limit 18 gives h ≈ 0.50; lambda scales
    // with 1 / h^2, so the cubic bend keeps the same shape relative to h.
    const double h = (2.0 - 0.072 * peakLimit) * (2.0 - 0.072 * peakLimit);
    c.h = static_cast<float>(h);
    c.lambda = static_cast<float>(0.04175 / (h * h));

    // Out-of-range values clamp to HP or LP24.
    const int mode = std::clamp(intRow(kMode), 0, 5);
    const int count = FilterSupport::channelsIn(channelCount);
    switch (mode)
    {
    case kHP: processMode<kHP>(st, channels, n, count, c); break;
    case kBP: processMode<kBP>(st, channels, n, count, c); break;
    case kLP6: processMode<kLP6>(st, channels, n, count, c); break;
    case kLP12: processMode<kLP12>(st, channels, n, count, c); break;
    case kLP18: processMode<kLP18>(st, channels, n, count, c); break;
    default: processMode<kLP24>(st, channels, n, count, c); break;
    }
}
