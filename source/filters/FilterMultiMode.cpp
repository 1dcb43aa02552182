#include "FilterMultiMode.h"

#include "FilterRows.h"
#include "FilterSupport.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterMultiMode"),
    paramCutoff(),
    paramResonance(),
    paramEnum("Mode", "HP|BP|LP6|LP12|LP18|LP24", 0, 5, 5),
    paramInteger("Peak Limit", 0, 0, 18, "Off", Param::kDisplayLinear0, "dB"),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterMultiMode::kPeakLimit + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterMultiMode::kPeakLimit, "Peak Limit"), "constant names another row");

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
    float d = std::fabs(z + c.h) - std::fabs(z - c.h);
    return d * (0.5f - c.lambda * d * d);
}

template <int kMode, bool kLimit>
void process(Channel& st, float* x, int n, const Coefficients& c)
{
    float s1 = st.s1, s2 = st.s2, o1 = st.o1, o2 = st.o2;
    const float gf = c.g * c.f;
    for (int i = 0; i < n; ++i)
    {
        float in = x[i];
        float bp = (in - s2) * gf + s1 * c.f;
        float lp = s2 + c.g * bp;
        // The one-pole stages run in every mode, so that a change of mode finds them current.
        o1 += c.b * (lp - o1);
        o2 += c.b * (o1 - o2);
        s1 = 2.0f * bp - s1;
        s2 = 2.0f * lp - s2;
        if constexpr (kLimit)
        {
            if constexpr (kMode == kBP)
                s1 = softLimit(s1, c);
            else
                s2 = softLimit(s2, c);
        }
        float y;
        if constexpr (kMode == kHP)
            y = in - lp - c.k * bp;
        else if constexpr (kMode == kBP)
            y = bp;
        else if constexpr (kMode == kLP6)
            y = lp + bp;
        else if constexpr (kMode == kLP12)
            y = lp;
        else if constexpr (kMode == kLP18)
            y = o1;
        else
            y = o2;
        x[i] = y;
    }
    st.s1 = dsp::flushTiny(s1);
    st.s2 = dsp::flushTiny(s2);
    st.o1 = dsp::flushTiny(o1);
    st.o2 = dsp::flushTiny(o2);
}

template <int kMode>
void processMode(Channel& st, float* x, int n, const Coefficients& c)
{
    if (c.limit)
        process<kMode, true>(st, x, n, c);
    else
        process<kMode, false>(st, x, n, c);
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
    double cutoff = FilterSupport::plus(realRow(kCutoff), state->params[kCutoffSlot]);
    double r = FilterSupport::plus01(realRow(kResonance), state->params[kResonanceSlot]);
    resetParamBlock(state);
    if (n <= 0)
        return;
    st.head.rendered();

    const int peakLimit = std::clamp(intRow(kPeakLimit), 0, 18);
    const double w = dsp::kPi * dsp::cutoffHz(cutoff) / st.head.sampleRate;
    Coefficients c;
    c.g = w < 1.54 ? static_cast<float>(std::tan(w)) : 32.46114f;
    c.b = dsp::angleOnePoleCoefficient(w);
    // r = 1 gives k = 0.05; with the limiter on k = -0.05, just self-oscillating, held by the limiter.
    const double big = peakLimit > 0 ? 1.85 : 1.95;
    c.k = static_cast<float>(2.0 - 3.9 * r + big * r * r);
    c.f = 1.0f / (1.0f + c.g * (c.g + c.k));
    c.limit = peakLimit > 0;
    const double h = (2.0 - 0.072 * peakLimit) * (2.0 - 0.072 * peakLimit);
    c.h = static_cast<float>(h);
    c.lambda = static_cast<float>(0.04175 / (h * h));

    const int mode = std::clamp(intRow(kMode), 0, 5);
    const int count = FilterSupport::channelsIn(channelCount);
    for (int ch = 0; ch < count; ++ch)
    {
        float* x = channels[ch];
        switch (mode)
        {
        case kHP: processMode<kHP>(st.ch[ch], x, n, c); break;
        case kBP: processMode<kBP>(st.ch[ch], x, n, c); break;
        case kLP6: processMode<kLP6>(st.ch[ch], x, n, c); break;
        case kLP12: processMode<kLP12>(st.ch[ch], x, n, c); break;
        case kLP18: processMode<kLP18>(st.ch[ch], x, n, c); break;
        default: processMode<kLP24>(st.ch[ch], x, n, c); break;
        }
    }
}
